#pragma once

#include <curl/curl.h>
#include <memory>
#include <string>

// Owners of libcurl's handles: each frees its handle on every way out.
struct CurlEasyCleanup
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiCleanup
{
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlListFree
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlCleanup
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>; // with it, the cache of open connections
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;  // request headers, quoted FTP commands
using CurlUrl = std::unique_ptr<CURLU, CurlUrlCleanup>;

// New handles; each raises TransferError when libcurl cannot make one.
CurlEasy makeCurlEasy();
CurlMulti makeCurlMulti();
CurlUrl makeCurlUrl();
// Appends one line to the list; raises TransferError when out of memory.
void appendTo(CurlList& list, const std::string& text);
