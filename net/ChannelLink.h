#pragma once

#include <curl/curl.h>
#include <functional>
#include <memory>
#include <string>

#include "net/LinkBackend.h"
#include "net/LinkFailure.h"
#include "net/TransferChannel.h"
#include "net/TransferError.h"

class LinkTask;
struct TransferLimits;

// What the FTP and the SFTP link share: one channel (one easy handle on one multi handle, whose
// cached connection every operation reuses), the code of the last failure, and how an operation
// is started, once more on a fresh connection where the link says the old one was lost.
class ChannelLink : public LinkBackend
{
public:
    long lastErrorCode() const override { return m_lastError; }
    void setWaitHook(WaitHook hook) override;

protected:
    explicit ChannelLink(const TransferLimits& limits);

    // Sets the channel up for a transfer to url with the link's own options.
    virtual void prepare(const std::string& url) = 0;
    // After a failed first attempt: whether the server had dropped the connection in the cache.
    virtual bool connectionLost(CURLcode result) const = 0;
    // The failure of a transfer as the link words it; never the password.
    virtual TransferError describe(CURLcode result) const = 0;

    bool failed(const LinkFailure& failure); // notes the failure's code as the last error
    std::unique_ptr<LinkTask> refuse(LinkFailure failure); // an operation that never started
    // Prepares, lets configure set the operation's options and starts it; once more on a fresh
    // connection when the connection was lost. judge gives the operation's failure at its end
    // (none: it succeeded), whose code becomes the link's last error.
    std::unique_ptr<LinkTask> beginTransfer(const std::string& url, std::function<void(CURL*)> configure,
                                            std::function<LinkFailure(CURLcode, LinkTask&)> judge);
    // A transfer whose body is the listing of folder on server: the task's text once it has
    // succeeded, within the bounds of a site's listing (listingFailure).
    std::unique_ptr<LinkTask> beginListingTransfer(const std::string& url, const std::string& folder,
                                                   const std::string& server, std::function<void(CURL*)> configure);
    // A failed listing of folder: past one of its bounds (too long, too slow; the task's text
    // says which), or failed as the link describes it.
    LinkFailure listingFailure(CURLcode result, const std::string& folder, const std::string& server, LinkTask& task);

    // The end of a transfer asked for the file's time (CURLOPT_FILETIME): the task's value is the
    // time in seconds since the epoch and its text the same as MLSD words it; a server that gave
    // none is a failure.
    LinkFailure fileTimeOf(CURLcode result, LinkTask& task);

    // Ends the channel's transfer and starts closing its connections on its worker; the link's
    // end waits for that (joinClosing), so several links close side by side.
    void closeChannel() noexcept;
    void joinClosing() noexcept { m_closing.reset(); }

    std::shared_ptr<TransferChannel> m_channel; // null once the link is closed
    std::shared_ptr<TransferChannel> m_closing; // the closed channel, until its worker has ended
    long m_lastError = 0;      // the last failure's bare code, as GetLastErrorCode gives it
    LinkFailure m_lastFailure; // and the whole of it
};
