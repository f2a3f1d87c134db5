#include "net/CurlHandles.h"

#include "net/TransferError.h"

namespace {
[[noreturn]] void raise(CURLcode code)
{
    throw TransferError(code, curl_easy_strerror(code));
}
} // namespace

CurlEasy makeCurlEasy()
{
    CurlEasy handle(curl_easy_init());
    if (!handle)
        raise(CURLE_FAILED_INIT);
    return handle;
}

CurlMulti makeCurlMulti()
{
    CurlMulti handle(curl_multi_init());
    if (!handle)
        raise(CURLE_FAILED_INIT);
    return handle;
}

CurlUrl makeCurlUrl()
{
    CurlUrl url(curl_url());
    if (!url)
        raise(CURLE_OUT_OF_MEMORY);
    return url;
}

void appendTo(CurlList& list, const std::string& text)
{
    curl_slist* grown = curl_slist_append(list.get(), text.c_str());
    if (grown == nullptr)
        raise(CURLE_OUT_OF_MEMORY);
    (void)list.release(); // the grown list holds the old one
    list.reset(grown);
}
