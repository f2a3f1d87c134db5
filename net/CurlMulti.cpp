#include "net/CurlMulti.h"

#include "net/TransferError.h"

CurlMulti::CurlMulti()
    : m_handle(curl_multi_init())
{
    if (m_handle == nullptr)
        throw TransferError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
}

CurlMulti::~CurlMulti()
{
    curl_multi_cleanup(m_handle);
}
