#pragma once

#include <memory>
#include <string>

#include "net/ConnectSettings.h"
#include "net/FtpLink.h"
#include "net/PeerIdentity.h"
#include "net/RemoteFile.h"
#include "net/TransferLimits.h"
#include "net/WaitHook.h"

// One transfer client for one update run or one Verify. Its links and files must end before it;
// each of their channels works within a copy of the session's limits.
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

    // Raises TransferError when the client cannot be set up.
    explicit TransferSession(TransferLimits limits = {});
    ~TransferSession();
    TransferSession(const TransferSession&) = delete;
    TransferSession& operator=(const TransferSession&) = delete;

    // A body to read. A final HTTP status of 400 or more raises TransferError ("HTTP 404 Not
    // Found"); redirects are followed, never from https to http.
    std::unique_ptr<RemoteFile> FetchUrl(const std::string& url, unsigned flags);
    // Plain FTP. Logs in before it returns; a refused login, port or host raises TransferError.
    std::unique_ptr<FtpLink> ConnectFtp(const std::string& server, const std::string& user,
                                        const std::string& password, int port, int passive);
    // FTP with the settings' Encryption, or SFTP. Logs in before it returns; raises
    // PeerTrustError for a certificate or host key the settings do not trust (the password was
    // not sent then), TransferError for every other failure.
    std::unique_ptr<FtpLink> connect(const ConnectSettings& settings);
    // The same link before its login, for one that logs in while others work
    // (FtpLink::beginLogin); raises TransferError for settings that cannot work.
    std::unique_ptr<FtpLink> prepareLink(const ConnectSettings& settings);
    // Connects only as far as the server's certificate or host key, so that no password is sent
    // whatever the server is, and gives it when connect would trust it. Raises PeerTrustError,
    // with the identity to show, when connect would refuse it; TransferError when there is
    // nothing to see (plain FTP, an unreachable server).
    PeerIdentity identifyPeer(const ConnectSettings& settings);
    void Close();

    // Every transfer of the session's later files and links asks hook while it waits.
    void setWaitHook(WaitHook hook);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
