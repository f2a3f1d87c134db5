#include "net/CurlList.h"

#include "net/TransferError.h"

CurlList::~CurlList()
{
    clear();
}

void CurlList::append(const std::string& text)
{
    curl_slist* grown = curl_slist_append(m_list, text.c_str());
    if (grown == nullptr)
        throw TransferError(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    m_list = grown;
}

void CurlList::clear()
{
    curl_slist_free_all(m_list);
    m_list = nullptr;
}
