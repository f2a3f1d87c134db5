#include "net/TransferError.h"

TransferError::TransferError(long code, std::string text)
    : Failure(std::move(text))
    , m_code(code != 0 ? code : -1) // a failure always carries a code callers can pass on
{
}

TransferError TransferError::retold(std::string text) const
{
    TransferError error(m_code, std::move(text));
    error.m_reply = m_reply;
    return error;
}

TransferError TransferError::reply(long code, std::string text)
{
    TransferError error(code, std::move(text));
    error.m_reply = true;
    return error;
}
