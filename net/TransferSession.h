#pragma once

#include <memory>
#include <string>

#include "net/FtpLink.h"
#include "net/RemoteFile.h"
#include "net/WaitHook.h"

// One transfer client for one update run or one Verify. Its links and files must end before it.
class TransferSession
{
public:
    // FetchUrl flags.
    enum FetchFlag : unsigned {
        FetchReload = 0x1,          // always from the server: no-cache request headers
        FetchTransferAscii = 0x2,
        FetchResynchronize = 0x4,   // a cached copy may serve when unchanged (there is no cache)
        FetchTransferBinary = 0x8,
    };

    static constexpr const char* kAgent = "Ormiva Update utility 1.0 (upormiva)";

    TransferSession(); // raises TransferError when the client cannot be set up
    ~TransferSession();
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // A body to read. A final HTTP status of 400 or more raises TransferError ("HTTP 404 Not
    // Found"); redirects are followed, never from https to http.
    std::unique_ptr<RemoteFile> FetchUrl(const std::string& url, unsigned flags);
    // Logs in before it returns; a refused login, port or host raises TransferError.
    std::unique_ptr<FtpLink> ConnectFtp(const std::string& server, const std::string& user,
                                        const std::string& password, int port, int passive);
    void Close();

    // Every transfer of the session's later files and links asks hook while it waits.
    void setWaitHook(WaitHook hook);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
