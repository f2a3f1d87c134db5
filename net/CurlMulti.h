#pragma once

#include <curl/curl.h>

// Owns one libcurl multi handle, and with it the cache of open connections.
class CurlMulti
{
public:
    CurlMulti(); // raises TransferError when libcurl cannot make one
    ~CurlMulti();
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    CURLM* get() const { return m_handle; }

private:
    CURLM* m_handle;
};
