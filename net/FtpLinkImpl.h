#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/FtpLink.h"
#include "net/FtpReplies.h"
#include "net/TransferChannel.h"
#include "net/TransferError.h"

// One FTP control connection: one easy handle on one multi handle, whose cached connection
// every operation reuses. libcurl keeps no current folder of its own, so every path goes out
// absolute (no CWD of libcurl's) and the link keeps the folder the server last reported.
class FtpLink::Impl
{
public:
    // waitHook: asked by every transfer of the link, the login included (net/WaitHook.h).
    static std::unique_ptr<FtpLink> connect(const std::string& server, const std::string& user,
                                            const std::string& password, int port, bool passive,
                                            const WaitHook& waitHook);

    Impl(const std::string& server, std::string user, std::string password, int port, bool passive);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void login(); // raises TransferError

    bool setRemoteDir(const std::string& path);
    bool getRemoteDir(std::string& text) const;
    bool makeRemoteDir(const std::string& path);
    std::unique_ptr<RemoteFile> openRemoteFile(const std::string& name, Access access);
    bool uploadFile(const std::string& localPath, const std::string& remotePath, bool binary);
    bool remoteFileExists(const std::string& name);
    long lastErrorCode() const { return m_lastError; }
    void close() noexcept;

private:
    void prepare(const std::string& url);
    std::string absolute(const std::string& name) const;
    std::string urlOf(const std::string& absolutePath) const;
    // The server's last answer when it refused, else libcurl's own text; never the password.
    TransferError describe(CURLcode result) const;
    bool failed(long code);
    // Prepares, lets configure set the operation's options and runs it; once more on a fresh
    // connection when the server had dropped the one in the cache.
    CURLcode execute(const std::string& url, const std::function<void(CURL*)>& configure);
    bool connectionLost(CURLcode result) const;
    bool runCommands(const std::vector<std::string>& commands);
    void requireOpen() const;

    std::shared_ptr<TransferChannel> m_channel;
    std::shared_ptr<FtpReplies> m_replies;
    std::string m_rootUrl; // ftp://host:port/
    std::string m_user;
    std::string m_password;
    bool m_passive;
    std::string m_current; // absolute, as the server's PWD reported it
    long m_lastError = 0;
};
