#pragma once

#include <curl/curl.h>
#include <string>

// Owns a libcurl string list (request headers, quoted FTP commands).
class CurlList
{
public:
    CurlList() = default;
    ~CurlList();
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;

    void append(const std::string& text); // raises TransferError when out of memory
    void clear();
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};
