#pragma once

#include "base/Failure.h"

// A failed HTTP or FTP operation. The message is the server's last response line when the server
// answered the failure itself (for example "530 Login incorrect."), otherwise the transfer
// client's own description. Never contains a password.
class TransferError : public Failure
{
public:
    TransferError(long code, std::string text);
    // The server answered the failure itself with this reply code (FTP or HTTP).
    static TransferError reply(long code, std::string text);
    // The numeric code of the failure: the FTP or HTTP reply code when the server answered,
    // otherwise the transfer client's error number. Never 0.
    long code() const { return m_code; }
    bool isReply() const { return m_reply; } // code is the server's reply code
    // The same failure told in other words.
    TransferError retold(std::string text) const;

private:
    long m_code;
    bool m_reply = false;
};
