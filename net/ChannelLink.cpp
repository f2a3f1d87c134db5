/*
 * Starts transfers on one channel, handing each back as a LinkTask, and turns curl results into
 * failures or values. beginListingTransfer builds on beginTransfer by adding a buffer for the
 * body, and listingFailure and fileTimeOf judge finished transfers. The last failure is kept in
 * m_lastError and m_lastFailure. Once closeChannel has run, new transfers are refused.
 */
#include "net/ChannelLink.h"

#include "net/FolderEntries.h"
#include "net/LinkTask.h"

ChannelLink::ChannelLink(const TransferLimits& limits)
    : m_channel(std::make_shared<TransferChannel>(limits))
{
}

void ChannelLink::setWaitHook(WaitHook hook)
{
    if (m_channel)
        m_channel->setWaitHook(std::move(hook));
}

void ChannelLink::closeChannel() noexcept
{
    if (!m_channel)
        return;
    m_channel->shutdown();
    // The move leaves m_channel null, which is what makes a second close do nothing and
    // beginTransfer refuse. m_closing keeps a share in the channel after that.
    m_closing = std::move(m_channel);
}

bool ChannelLink::failed(const LinkFailure& failure)
{
    // A failure that carries no code must not read as success, so 0 is stored as -1; m_lastFailure
    // keeps it unchanged. The result is false in every case, so a caller can return it directly.
    m_lastError = failure.code != 0 ? failure.code : -1;
    m_lastFailure = failure;
    return false;
}

std::unique_ptr<LinkTask> ChannelLink::refuse(LinkFailure failure)
{
    // Recorded before the next line moves the failure into the task.
    failed(failure);
    return LinkTask::refused(std::move(failure));
}

std::unique_ptr<LinkTask> ChannelLink::beginTransfer(const std::string& url, std::function<void(CURL*)> configure,
                                                     std::function<LinkFailure(CURLcode, LinkTask&)> judge)
{
    if (!m_channel)
        return refuse(LinkFailure::curl(CURLE_BAD_FUNCTION_ARGUMENT));
    // A server may drop an idle connection just as libcurl takes it up again; the operation then
    // runs once more on a fresh login. Time-outs are never repeated.
    LinkTask::Steps steps;
    // The steps hold a copy of url but a plain pointer to this link, so the link must still exist
    // whenever one of them runs.
    steps.start = LinkTask::eachAttempt(*m_channel, [this, url] { prepare(url); }, std::move(configure));
    steps.goAgain = [this](CURLcode result) { return result != CURLE_OK && connectionLost(result); };
    steps.judge = std::move(judge);
    return LinkTask::begin(m_channel, std::move(steps), [this](const LinkFailure& failure) { failed(failure); });
}

std::unique_ptr<LinkTask> ChannelLink::beginListingTransfer(const std::string& url, const std::string& folder,
                                                            const std::string& server,
                                                            std::function<void(CURL*)> configure)
{
    // Shared by both lambdas: the first fills it, the second hands it over, and it lives as long
    // as either does.
    auto body = std::make_shared<std::string>();
    return beginTransfer(
        url,
        [this, body, configure = std::move(configure)](CURL* e) {
            // When the operation runs again, what the lost connection had delivered must not stand
            // in front of the new listing.
            body->clear();
            configure(e);
            // Set after configure, so a write target chosen there does not replace the buffer.
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendListing);
            curl_easy_setopt(e, CURLOPT_WRITEDATA, body.get());
            boundSiteRead(e, m_channel->limits());
        },
        [this, body, folder, server](CURLcode result, LinkTask& task) -> LinkFailure {
            if (result != CURLE_OK) {
                body->clear();
                // clear() alone keeps the memory of a partly received listing; this asks for it to
                // be released.
                body->shrink_to_fit();
                return listingFailure(result, folder, server, task);
            }
            task.text = std::move(*body);
            return {};
        });
}

LinkFailure ChannelLink::listingFailure(CURLcode result, const std::string& folder, const std::string& server,
                                        LinkTask& task)
{
    long code = 0;
    std::string beyond = listingBeyondBounds(result, m_channel->errorText(), folder, server, code, m_channel->limits());
    // An empty text means that no bound was the cause, so the failure is described as an ordinary
    // curl result.
    if (beyond.empty())
        return LinkFailure::of(describe(result));
    // Copied here because the next line moves the text into the failure.
    task.text = beyond;
    return LinkFailure::curl(code, std::move(beyond));
}

LinkFailure ChannelLink::fileTimeOf(CURLcode result, LinkTask& task)
{
    if (result != CURLE_OK)
        return LinkFailure::of(describe(result));
    curl_off_t seconds = -1;
    // libcurl reports -1 when the server gave no time, so even a successful transfer then counts
    // as file not found. A time of 0, the start of 1970, is accepted.
    if (curl_easy_getinfo(m_channel->easy(), CURLINFO_FILETIME_T, &seconds) != CURLE_OK || seconds < 0)
        return LinkFailure::curl(CURLE_REMOTE_FILE_NOT_FOUND);
    task.value = seconds;
    task.text = machineTime(seconds);
    return {};
}
