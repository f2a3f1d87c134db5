#include "net/FtpLinkImpl.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "net/FolderEntries.h"
#include "net/FtpCommands.h"
#include "net/LinkTask.h"
#include "net/SecretMask.h"

// What the FTP link asks about the server's entries: whether one exists, its size, its time and
// the server's hash of it, and a folder's listing.

// Asked the ways whose answer can be trusted, each until one tells: MLST and SIZE tell only that
// a file is there. A refusal of either tells nothing: ProFTPD under <Limit MLSD MLST> DenyAll
// answers MLST "550 Unable to handle command" for a file that exists, and some servers refuse
// SIZE in ASCII mode (it goes in binary through libcurl, which keeps track of the type). NLST is
// not asked: Pure-FTPd answers it 550 whether the file exists or not. Then a listing of the
// folder, MLSD or where refused "LIST -a" (plain LIST where "-a" is taken for a path), which
// tells both ways where it would have named the file (FolderEntries.h).
struct FtpLink::Impl::ExistsQuery
{
    enum class Way { Mlst, Size, MachineListing, LongListing, PlainListing };

    std::vector<Way> ways;
    std::string path;   // absolute
    std::string folder; // absolute, of path
    std::string leaf;   // path's name in folder
    std::string listing;
    bool listedBefore = false; // a listing of folder named leaf: one that does not, proves it gone
    int current = 0;

    Way way() const { return ways[static_cast<std::size_t>(current)]; }
    std::string command() const
    {
        switch (way()) {
        case Way::Mlst:
            return "MLST " + path;
        case Way::Size:
            return "SIZE " + path;
        case Way::MachineListing:
            return "MLSD " + folder;
        case Way::LongListing:
            return "LIST -a " + folder;
        case Way::PlainListing:
            return "LIST " + folder;
        }
        return {};
    }
};

void FtpLink::Impl::startExistsWay(ExistsQuery& query)
{
    using Way = ExistsQuery::Way;
    prepare(query.way() == Way::Size ? urlOf(query.path) : m_rootUrl);
    CURL* e = m_channel->easy();
    query.listing.clear();
    if (query.way() == Way::Mlst) {
        appendTo(m_channel->commands(), "*" + query.command()); // "*": a refusal is ours to judge
        curl_easy_setopt(e, CURLOPT_QUOTE, m_channel->commands().get());
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (query.way() == Way::Size) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(e, CURLOPT_TRANSFERTEXT, 0L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discardBytes);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &discardBytes);
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, query.command().c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &appendListing);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &query.listing);
        boundSiteRead(e, m_channel->limits());
    }
}

std::optional<EntryPresence> FtpLink::Impl::toldByExistsWay(const ExistsQuery& query, CURLcode result) const
{
    using Way = ExistsQuery::Way;
    if (result != CURLE_OK)
        return std::nullopt;
    if (query.way() == Way::Mlst || query.way() == Way::Size) {
        const FtpReplies::Exchange* reply = m_replies->find(query.command());
        const int present = query.way() == Way::Mlst ? 250 : 213;
        if (reply != nullptr && reply->code == present)
            return EntryPresence::Present;
        return std::nullopt;
    }
    const std::set<std::string> names = entryNamesIn(query.listing);
    if (names.count(query.leaf) != 0)
        return EntryPresence::Present;
    if (query.listedBefore || listingProvesAbsence(names, query.way() == Way::MachineListing, query.leaf))
        return EntryPresence::Absent;
    return EntryPresence::Unknown;
}

std::unique_ptr<LinkTask> FtpLink::Impl::beginExists(const std::string& name, bool listedBefore)
{
    if (!m_channel || name.empty() || unsafeForCommand(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    using Way = ExistsQuery::Way;
    auto query = std::make_shared<ExistsQuery>();
    query->path = absolute(name);
    const std::size_t slash = query->path.rfind('/');
    query->folder = slash == 0 ? "/" : query->path.substr(0, slash);
    query->leaf = query->path.substr(slash + 1);
    query->listedBefore = listedBefore;
    if (offersMlst())
        query->ways = {Way::Mlst, Way::Size, Way::MachineListing};
    else
        query->ways = {Way::Size};
    // No listing tells that a dot name is not there, nor is one needed to find it where SIZE can.
    if (!listedBefore && !query->leaf.empty() && query->leaf.front() == '.')
        query->ways.erase(std::remove(query->ways.begin(), query->ways.end(), Way::MachineListing), query->ways.end());
    else
        query->ways.insert(query->ways.end(), {Way::LongListing, Way::PlainListing});
    LinkTask::Steps steps;
    steps.mostAttempts = static_cast<int>(query->ways.size());
    steps.start = [this, query](int attempt) {
        query->current = attempt;
        startExistsWay(*query);
    };
    steps.goAgain = [this, query](CURLcode result) { return !toldByExistsWay(*query, result); };
    steps.judge = [this, query](CURLcode result, LinkTask& task) -> LinkFailure {
        const std::optional<EntryPresence> told = toldByExistsWay(*query, result);
        query->listing.clear();
        query->listing.shrink_to_fit();
        if (told == EntryPresence::Present || told == EntryPresence::Absent) {
            task.value = told == EntryPresence::Present ? 1 : 0;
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
