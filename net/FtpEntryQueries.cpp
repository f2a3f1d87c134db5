#include "net/FtpLinkImpl.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "net/FolderEntries.h"
#include "net/FtpCommands.h"
#include "net/LinkTask.h"
#include "net/SecretMask.h"

// What the FTP link asks about the server's entries: whether one exists, its size, its time and
// the server's hash of it, and a folder's listing.

namespace {

// The ways beginExists asks whether an entry exists.
enum class Way { Mlst, Size, Nlst };

// What one way's answer tells: 1 it exists, 0 it does not, -1 nothing. reply: the server's
// reply to that way's command; entryBytes: the bytes of NLST's listing, line ends left out.
int existsAnswer(Way way, CURLcode result, const FtpReplies::Exchange* reply, std::size_t entryBytes)
{
    const int code = reply != nullptr ? reply->code : 0;
    switch (way) {
    case Way::Mlst:
        return result != CURLE_OK ? -1 : code == 250 ? 1 : code == 550 ? 0 : -1;
    case Way::Size:
        if (code == 550)
            return 0;
        return result == CURLE_OK && code == 213 ? 1 : -1;
    case Way::Nlst:
        if (result != CURLE_OK)
            return -1;
        return entryBytes > 0 ? 1 : 0;
    }
    return -1;
}

// libcurl's write callback of NLST: counts the listing's bytes that are no line ends.
std::size_t countEntryBytes(char* data, std::size_t size, std::size_t count, void* counter)
{
    for (std::size_t i = 0; i < size * count; ++i) {
        if (data[i] != '\r' && data[i] != '\n')
            ++*static_cast<std::size_t*>(counter);
    }
    return size * count;
}

} // namespace

std::unique_ptr<LinkTask> FtpLink::Impl::beginExists(const std::string& name)
{
    if (!m_channel || name.empty() || unsafeForCommand(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    // Asked the ways whose answer can be trusted first. Pure-FTPd answers NLST of a single file
    // "550 Can't check for file existence" whether it exists or not, so a 550 to NLST tells
    // nothing; a 550 to MLST or SIZE means no such file. SIZE goes in binary mode through
    // libcurl, which keeps track of the type: some servers refuse SIZE in ASCII mode with a 550.
    std::vector<Way> ways;
    if (offersMlst())
        ways.push_back(Way::Mlst);
    ways.push_back(Way::Size);
    ways.push_back(Way::Nlst);
    const std::string path = absolute(name);
    auto entryBytes = std::make_shared<std::size_t>(0);
    auto current = std::make_shared<int>(0);
    // 1: it exists, 0: it does not, -1: this way told nothing.
    const auto told = [this, ways, path, entryBytes, current](CURLcode result) -> int {
        const Way way = ways[static_cast<std::size_t>(*current)];
        const std::string verb = way == Way::Mlst ? "MLST " : way == Way::Size ? "SIZE " : "NLST ";
        return existsAnswer(way, result, m_replies->find(verb + path), *entryBytes);
    };
    LinkTask::Steps steps;
    steps.mostAttempts = static_cast<int>(ways.size());
    steps.start = [this, ways, path, entryBytes, current](int attempt) {
        *current = attempt;
        const Way way = ways[static_cast<std::size_t>(attempt)];
        prepare(way == Way::Size ? urlOf(path) : m_rootUrl);
        CURL* e = m_channel->easy();
        if (way == Way::Mlst) {
            appendTo(m_channel->commands(), "*MLST " + path); // "*": a 550 is ours to judge
            curl_easy_setopt(e, CURLOPT_QUOTE, m_channel->commands().get());
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (way == Way::Size) {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBytes);
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &discardBytes);
        } else {
            *entryBytes = 0;
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, ("NLST " + path).c_str());
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &countEntryBytes);
            curl_easy_setopt(e, CURLOPT_WRITEDATA, entryBytes.get());
        }
    };
    steps.goAgain = [told](CURLcode result) { return told(result) < 0; };
    steps.judge = [this, told](CURLcode result, LinkTask& task) -> LinkFailure {
        const int answer = told(result);
        if (answer >= 0) {
            task.value = answer;
            return {};
        }
        // No way told: the caller knows nothing of the file.
        const FtpReplies::Exchange* reply = m_replies->lastReply();
        task.text = reply != nullptr ? withoutSecret(reply->text, m_settings.password) : std::string();
        if (result != CURLE_OK)
            return LinkFailure::of(describe(result));
        if (reply != nullptr && reply->code >= 400)
            return LinkFailure::ftpReply(reply->code, task.text);
        return LinkFailure::curl(CURLE_QUOTE_ERROR);
    };
    return LinkTask::begin(m_channel, std::move(steps), [this](const LinkFailure& failure) { failed(failure); });
}


std::unique_ptr<LinkTask> FtpLink::Impl::beginSize(const std::string& name)
{
    if (!m_channel || name.empty() || unsafeForCommand(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    const std::string path = absolute(name);
    const std::string command = "SIZE " + path;
    // First one round trip in whatever type the connection is in. A server that refuses SIZE in
    // ASCII mode is asked once more by libcurl itself, which switches to binary and keeps track
    // of it: a TYPE of our own would leave libcurl believing in the wrong one.
    LinkTask::Steps steps;
    steps.start = [this, path, command](int attempt) {
        prepare(attempt == 0 ? m_rootUrl : urlOf(path));
        CURL* e = m_channel->easy();
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        if (attempt == 0) {
            appendTo(m_channel->commands(), "*" + command);
            curl_easy_setopt(e, CURLOPT_QUOTE, m_channel->commands().get());
        } else {
            // libcurl words the size as the header lines of an HTTP-like answer: none of them is wanted.
            curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBytes);
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &discardBytes);
        }
    };
    steps.goAgain = [this, command](CURLcode result) {
        const FtpReplies::Exchange* reply = m_replies->find(command);
        return result == CURLE_OK && reply != nullptr && reply->code != 213;
    };
    steps.judge = [this, command](CURLcode result, LinkTask& task) -> LinkFailure {
        LinkFailure failure;
        if (result != CURLE_OK) {
            failure = LinkFailure::of(describe(result));
        } else if (task.attempt() == 0) {
            const FtpReplies::Exchange* reply = m_replies->find(command);
            if (reply == nullptr)
                failure = LinkFailure::curl(CURLE_QUOTE_ERROR);
            else
                task.value = std::strtoll(reply->text.c_str() + std::min<std::size_t>(reply->text.size(), 3), nullptr, 10);
        } else {
            curl_off_t size = -1;
            if (curl_easy_getinfo(m_channel->easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0)
                failure = LinkFailure::curl(CURLE_FTP_COULDNT_RETR_FILE);
            task.value = size;
        }
        return failure;
    };
    return LinkTask::begin(m_channel, std::move(steps), [this](const LinkFailure& failure) { failed(failure); });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginFileTime(const std::string& name)
{
    if (!m_channel || name.empty() || unsafeForCommand(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    return beginTransfer(
        urlOf(absolute(name)),
        [](CURL* e) {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(e, CURLOPT_FILETIME, 1L);
            // libcurl words what it learns as the header lines of an HTTP-like answer.
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBytes);
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &discardBytes);
        },
        [this](CURLcode result, LinkTask& task) { return fileTimeOf(result, task); });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginFolderListing(const std::string& verb, const std::string& folder,
                                                           const std::string& fallback)
{
    if (!m_channel || folder.empty() || unsafeForCommand(folder))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    const std::string path = absolute(folder);
    auto body = std::make_shared<std::string>();
    // The command of each attempt: the first, then the same again on a fresh connection where the
    // server had dropped the cached one, or the fallback where the server refused the first.
    auto command = std::make_shared<std::string>(verb + " " + path);
    auto lost = std::make_shared<bool>(false);
    LinkTask::Steps steps;
    steps.start = [this, command, body, lost](int) {
        prepare(m_rootUrl);
        CURL* e = m_channel->easy();
        if (*lost)
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        body->clear();
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, command->c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendListing);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, body.get());
        boundSiteRead(e, m_channel->limits());
    };
    steps.goAgain = [this, command, fallback, path, lost](CURLcode result) {
        if (result == CURLE_OK)
            return false;
        if (connectionLost(result)) {
            *lost = true;
            return true;
        }
        const FtpReplies::Exchange* reply = m_replies->find(*command);
        if (fallback.empty() || reply == nullptr || reply->code < 500 || reply->code > 599)
            return false;
        *command = fallback + " " + path;
        return true;
    };
    steps.judge = [this, body, path](CURLcode result, LinkTask& task) -> LinkFailure {
        if (result != CURLE_OK) {
            body->clear();
            body->shrink_to_fit();
            return listingFailure(result, path, m_settings.server, task);
        }
        task.text = std::move(*body);
        return {};
    };
    return LinkTask::begin(m_channel, std::move(steps), [this](const LinkFailure& failure) { failed(failure); });
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginServerHash(const std::string& name)
{
    askFeatures();
    if (!m_channel || m_hashCommand.empty() || name.empty() || unsafeForCommand(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    const std::string command = m_hashCommand + " " + absolute(name);
    std::vector<std::string> commands;
    if (!m_hashOption.empty())
        commands.push_back(m_hashOption);
    commands.push_back(command);
    const std::size_t digits = m_hashAlgorithm == "SHA-256" ? 64 : m_hashAlgorithm == "SHA-1" ? 40 : 32;
    // A server computes the hash as it reads the file: bounded in time like a read of it.
    return beginTransfer(
        m_rootUrl,
        [this, commands](CURL* e) {
            CurlList& list = m_channel->commands();
            for (const auto& each : commands)
                appendTo(list, "*" + each);
            curl_easy_setopt(e, CURLOPT_QUOTE, list.get());
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            boundSiteRead(e, m_channel->limits());
        },
        [this, command, digits](CURLcode result, LinkTask& task) -> LinkFailure {
        if (result != CURLE_OK)
            return LinkFailure::of(describe(result));
        if (LinkFailure refused = replyCode(command, "2"); refused.failed())
            return refused;
        task.text = FtpReplies::digestIn(m_replies->find(command)->text, digits);
        return task.text.empty() ? LinkFailure::curl(CURLE_QUOTE_ERROR) : LinkFailure{};
    });
}
