#include "net/CurlEasy.h"

#include "net/TransferError.h"

CurlEasy::CurlEasy()
    : m_handle(curl_easy_init())
{
    if (m_handle == nullptr)
        throw TransferError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
}

CurlEasy::~CurlEasy()
{
    curl_easy_cleanup(m_handle);
}
