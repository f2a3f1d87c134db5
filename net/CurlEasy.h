#pragma once

#include <curl/curl.h>

// Owns one libcurl easy handle.
class CurlEasy
{
public:
    CurlEasy(); // raises TransferError when libcurl cannot make one
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    CURL* get() const { return m_handle; }

private:
    CURL* m_handle;
};
