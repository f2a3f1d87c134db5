/*
 * Carries out a site's file operations over SFTP through libcurl, one transfer at a time on the
 * channel in m_channel. A name is first checked by unusable(), made absolute against m_current,
 * and then becomes either a URL under m_rootUrl or a quoted command sent with CURLOPT_QUOTE.
 * Methods named begin... return a task whose closing lambda turns libcurl's code into a
 * LinkFailure, while connect(), identify(), finishLogin() and openRemoteFile() throw. Login comes
 * first: beginLogin(), its task run to the end, then finishLogin(), which sets m_current. During
 * the handshake onHostKey() records the server's key and decides on it, and the code that reports
 * a refusal reads that record afterwards.
 */
#include "net/SftpLinkImpl.h"

#include <vector>

#include "base/LocalFile.h"
#include "base/SecretWipe.h"
#include "base/Translation.h"

#include "net/Fingerprint.h"
#include "net/FtpCommands.h"
#include "net/KnownHosts.h"
#include "net/PeerTrustError.h"
#include "net/RemoteFileImpl.h"
#include "net/SecretMask.h"
#include "net/ServerUrl.h"
#include "net/UploadAttempts.h"

namespace {
// A link may sit idle for a long time between two sites' work; libcurl's default of 118 s
// would quietly log in again.
constexpr long kIdleReuseSeconds = 7L * 24 * 3600;

// A path with a line break or a NUL is refused, as the FTP link refuses it.
bool unusable(const std::string& path)
{
    // The explicit length 3 keeps the NUL in the set: built from the bare literal, the string
    // would end before it and a path holding a NUL would pass. An empty path is refused too.
    return path.empty() || path.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// The name only fills the identity that is shown; the known_hosts check takes the type from the
// key itself, so "unknown" here does not change a verdict.
const char* keyTypeName(int keyType)
{
    switch (keyType) {
    case CURLKHTYPE_RSA1:
        return "RSA1";
    case CURLKHTYPE_RSA:
        return "RSA";
    case CURLKHTYPE_DSS:
        return "DSA";
    case CURLKHTYPE_ECDSA:
        return "ECDSA";
    case CURLKHTYPE_ED25519:
        return "ED25519";
    default:
        return "unknown";
    }
}

// What the user's known_hosts says of the key; a file larger than any known_hosts is not read.
KnownHostVerdict knownHostVerdict(const ConnectSettings& settings, std::string_view key, const std::string& fingerprint)
{
    std::string text;
    // No file configured and a file that cannot be read count alike as Unknown, never as Trusted,
    // so either one ends in a refusal of the key. The bound is 4 MiB, 4,194,304 bytes.
    if (settings.knownHostsFile.empty() || readLocalFile(settings.knownHostsFile, text, 4u * 1024 * 1024) != 0)
        return KnownHostVerdict::Unknown;
    return judgeHostKey(knownHostKeys(text, settings.server, settings.port), sshKeyType(key), fingerprint);
}

// A stored fingerprint may carry base64's padding; the server's never does.
bool sameHostKey(const std::string& stored, const std::string& shown)
{
    // Only the stored side is trimmed: "abc=" matches a shown "abc". A stored value of nothing but
    // "=" trims to empty and matches nothing, not even an empty fingerprint.
    std::string trimmed = stored;
    while (!trimmed.empty() && trimmed.back() == '=')
        trimmed.pop_back();
    return !trimmed.empty() && trimmed == shown;
}

// A path as an argument of libcurl's SFTP commands: in double quotes, with \ and " escaped.
std::string quoted(const std::string& path)
{
    // A folder /a "b" becomes "/a \"b\"" with its outer quotes. Without the escapes a quote in a
    // name would end the argument early, and the rest would be read as another one.
    std::string out = "\"";
    for (const char c : path) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*)
{
    // libcurl takes any other count as a failed write and ends the transfer with
    // CURLE_WRITE_ERROR, so the full size is reported although nothing is kept.
    return size * count;
}

// Prefers the channel's own error text and falls back to libcurl's general wording when that is
// empty. Either way the text passes through withoutSecret() before it enters the exception.
TransferError describeSftp(CURLcode result, const TransferChannel& channel, const std::string& password)
{
    const char* text = channel.errorText();
    return TransferError(result, withoutSecret(text[0] != '\0' ? text : curl_easy_strerror(result), password));
}

// Works on a copy taken by value, so the caller's settings keep their password.
ConnectSettings withoutPassword(ConnectSettings settings)
{
    settings.password.clear();
    return settings;
}
} // namespace

std::unique_ptr<FtpLink> SftpLinkImpl::connect(const ConnectSettings& settings, const TransferLimits& limits,
                                               const WaitHook& waitHook)
{
    std::unique_ptr<FtpLink> link = unconnected(settings, limits, waitHook);
    // The order matters: finishLogin() judges the result that the login task stores when it ends.
    // If it throws, link goes out of scope and the half-made connection is given up with it.
    link->beginLogin()->finish();
    link->finishLogin();
    return link;
}

std::unique_ptr<FtpLink> SftpLinkImpl::unconnected(const ConnectSettings& settings, const TransferLimits& limits,
                                                   const WaitHook& waitHook)
{
    auto impl = std::make_unique<SftpLinkImpl>(settings, limits, false);
    // The hook is set while impl is still at hand, since the next line moves it into the FtpLink.
    // No login starts here; the caller begins it.
    impl->m_channel->setWaitHook(waitHook);
    return std::make_unique<FtpLink>(std::move(impl));
}

// Learns a server's host key without logging in. The probe carries no password and has m_keyOnly
// set, so onHostKey() refuses every key once it has recorded it. The transfer is therefore
// expected to fail, and its result alone says nothing about the key.
PeerIdentity SftpLinkImpl::identify(const ConnectSettings& settings, const TransferLimits& limits)
{
    SftpLinkImpl probe(withoutPassword(settings), limits, true);
    probe.prepare(probe.m_rootUrl);
    curl_easy_setopt(probe.m_channel->easy(), CURLOPT_NOBODY, 1L);
    const CURLcode result = probe.m_channel->run();
    // With no fingerprint recorded the failure came before a key was seen, so result holds the
    // real cause. Once there is one, result is ignored.
    if (probe.m_hostKey.fingerprint.empty())
        throw probe.describe(result);
    // The same rule as in onHostKey(): a key the site holds decides alone, and known_hosts counts
    // only when there is none. The two must stay in step, or a key accepted here would be refused
    // at login.
    const bool trusted = settings.hostKey.empty() ? probe.m_knownHost == KnownHostVerdict::Trusted
                                                  : sameHostKey(settings.hostKey, probe.m_hostKey.fingerprint);
    if (!trusted)
        probe.throwUntrusted();
    return probe.m_hostKey;
}

void SftpLinkImpl::throwUntrusted() const
{
    using Problem = PeerTrustError::Problem;
    // Tested first because onHostKey() does not consult known_hosts when the site holds a key, so
    // m_knownHost says nothing then. Callers come here only after the key has been found
    // untrusted; whatever is neither Revoked nor Different ends as Unknown.
    if (!m_settings.hostKey.empty())
        throw PeerTrustError(Problem::Changed, m_hostKey, m_settings.hostKey);
    // Refused as ssh refuses it: no question to trust it is asked.
    if (m_knownHost == KnownHostVerdict::Revoked)
        throw PeerTrustError(Problem::Changed, m_hostKey, {},
                             filled(translated("net", "%1 marks it as revoked"), {m_settings.knownHostsFile}));
    if (m_knownHost == KnownHostVerdict::Different)
        throw PeerTrustError(Problem::Changed, m_hostKey, {},
                             filled(translated("net", "%1 holds another key for this server"), {m_settings.knownHostsFile}));
    throw PeerTrustError(Problem::Unknown, m_hostKey, {});
}

// settings has been moved from by the time m_rootUrl is built, so the URL is made from m_settings.
// That works only while the class declares m_settings before m_rootUrl. serverRootUrl() raises
// TransferError for a name that cannot be a host, and the constructor passes it on.
SftpLinkImpl::SftpLinkImpl(ConnectSettings settings, const TransferLimits& limits, bool keyOnly)
    : ChannelLink(limits)
    , m_settings(std::move(settings))
    , m_keyOnly(keyOnly)
    , m_rootUrl(serverRootUrl("sftp", m_settings.server, m_settings.port,
                                standardPort(m_settings.protocol, m_settings.encryption), userInUrl(m_settings)))
{
}

SftpLinkImpl::~SftpLinkImpl()
{
    close();
    joinClosing(); // before the settings the worker's connection may still use go
}

// libcurl calls this in the middle of the SSH handshake, with the link given as
// CURLOPT_SSH_HOSTKEYDATA. The identity is filled in before any verdict, so that finishLogin() and
// identify() can name the key even when it is refused.
int SftpLinkImpl::onHostKey(void* self, int keyType, const char* key, std::size_t length)
{
    auto* link = static_cast<SftpLinkImpl*>(self);
    PeerIdentity& shown = link->m_hostKey;
    shown.kind = PeerIdentity::Kind::HostKey;
    shown.server = link->m_settings.server;
    shown.keyType = keyTypeName(keyType);
    shown.fingerprint = hostKeyFingerprint(key, length);
    // A key the site holds wins over whatever known_hosts says.
    const std::string& held = link->m_settings.hostKey;
    if (held.empty())
        link->m_knownHost = knownHostVerdict(link->m_settings, std::string_view(key, length), shown.fingerprint);
    // The key is judged before the password goes out: a key the site does not trust stops here.
    const bool trusted = held.empty() ? link->m_knownHost == KnownHostVerdict::Trusted : sameHostKey(held, shown.fingerprint);
    // A mismatch makes libcurl give up with CURLE_PEER_FAILED_VERIFICATION, the code finishLogin()
    // looks for. A key-only probe gets it even for a trusted key, which stops it before any login.
    if (link->m_keyOnly || !trusted)
        return CURLKHMATCH_MISMATCH;
    return CURLKHMATCH_OK;
}

// For the methods that report by exception; beginRename() and its like test m_channel themselves
// and return a refused task instead.
void SftpLinkImpl::requireOpen() const
{
    if (!m_channel)
        throw TransferError(CURLE_BAD_FUNCTION_ARGUMENT, "The SFTP connection is closed");
}

void SftpLinkImpl::prepare(const std::string& url)
{
    requireOpen();
    // The channel's own preparation comes before the options below, and run() and openRemoteFile()
    // add theirs after these, so a later setting replaces an earlier one.
    m_channel->prepare();
    CURL* e = m_channel->easy();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "sftp");
    setLogin(e, m_settings);
    // Password and keyboard-interactive are the only methods offered; libcurl tries no key file
    // and no agent.
    curl_easy_setopt(e, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    // Set on every transfer: without it libcurl would take any host key at all.
    curl_easy_setopt(e, CURLOPT_SSH_HOSTKEYFUNCTION, &SftpLinkImpl::onHostKey);
    curl_easy_setopt(e, CURLOPT_SSH_HOSTKEYDATA, this);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleReuseSeconds);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
}

bool SftpLinkImpl::connectionLost(CURLcode result) const
{
    // A connection lost on the way: the operation runs once more on a fresh login.
    return result == CURLE_SEND_ERROR || result == CURLE_RECV_ERROR || result == CURLE_GOT_NOTHING;
}

// Runs a transfer to its end before returning. configure comes after prepare(), so it can override
// the common options.
CURLcode SftpLinkImpl::run(const std::string& url, const std::function<void(CURL*)>& configure)
{
    prepare(url);
    configure(m_channel->easy());
    return m_channel->run();
}

// Reads the error text from the channel, so it may be called only while m_channel exists, and
// before another transfer replaces that text.
TransferError SftpLinkImpl::describe(CURLcode result) const
{
    return describeSftp(result, *m_channel, m_settings.password);
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginLogin()
{
    // Starts as a failure, so that finishLogin() throws rather than reporting success if the login
    // has not run to its end.
    m_loginResult = CURLE_FAILED_INIT;
    // In an SFTP URL "~/" stands for the login folder, and without a body nothing is listed. The
    // plain code is kept in m_loginResult because finishLogin() must tell a refused host key from
    // other failures.
    return beginTransfer(
        m_rootUrl + "~/", [](CURL* e) { curl_easy_setopt(e, CURLOPT_NOBODY, 1L); },
        [this](CURLcode result, LinkTask&) -> LinkFailure {
            m_loginResult = result;
            return result == CURLE_OK ? LinkFailure() : LinkFailure::curl(result);
        });
}

void SftpLinkImpl::finishLogin()
{
    requireOpen();
    const CURLcode result = m_loginResult;
    // The key is needed to word the trust error; a verification failure without one falls through
    // to describe().
    if (result == CURLE_PEER_FAILED_VERIFICATION && !m_hostKey.fingerprint.empty())
        throwUntrusted();
    if (result != CURLE_OK)
        throw describe(result);
    // libcurl asks the server for the login folder's real path and reports it here.
    char* entry = nullptr;
    // The entry belongs to the easy handle, so it is copied. A missing or relative one gives "/",
    // which leaves m_current absolute after a login.
    if (curl_easy_getinfo(m_channel->easy(), CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry != nullptr
        && entry[0] == '/')
        m_current = entry;
    else
        m_current.assign(1, '/');
}

// Resolves the name as text, without asking the server, so a symbolic link before ".." is not
// followed. In "/home/u" the name "../x//./y" gives the levels home, u, .., x, an empty one, ., y
// and so "/home/x/y". A ".." at the root is dropped: "/../a" is "/a".
std::string SftpLinkImpl::absolute(const std::string& name) const
{
    std::vector<std::string> kept;
    for (const std::string& level : pathLevels(!name.empty() && name.front() == '/' ? name : m_current + "/" + name)) {
        if (level == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!level.empty() && level != ".") {
            kept.push_back(level);
        }
    }
    std::string path;
    for (const std::string& level : kept)
        path += "/" + level;
    return path.empty() ? std::string(1, '/') : path;
}

std::string SftpLinkImpl::urlOf(const std::string& absolutePath) const
{
    // m_rootUrl ends in "/" and escapedPath() leaves out the leading one, so exactly one slash
    // joins them.
    return m_rootUrl + escapedPath(absolutePath);
}

bool SftpLinkImpl::setRemoteDir(const std::string& path)
{
    if (!m_channel || unusable(path))
        return failed(LinkFailure::curl(CURLE_URL_MALFORMAT));
    // The root is treated apart below because m_rootUrl already ends in the "/" that marks a
    // folder; adding another would double it.
    const std::string target = absolute(path);
    // A folder is what can be listed; the listing itself is not needed.
    const std::string url = target == "/" ? m_rootUrl : urlOf(target) + "/";
    const CURLcode result = run(url, [](CURL* e) {
        curl_easy_setopt(e, CURLOPT_DIRLISTONLY, 1L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    });
    if (result != CURLE_OK) {
        const TransferError failure = describe(result);
        m_lastErrorText = failure.text();
        return failed(LinkFailure::of(failure));
    }
    m_lastErrorText.clear();
    // The only place here, besides finishLogin(), that moves the current folder. A failed change
    // returns before it, so relative names go on resolving against the old one.
    m_current = target;
    return true;
}

// Answers from m_current without a round trip; false when the link is closed or no folder is known
// yet.
bool SftpLinkImpl::getRemoteDir(std::string& text) const
{
    if (!m_channel || m_current.empty()) {
        text.clear();
        return false;
    }
    text = m_current;
    return true;
}

// Sends one SFTP command and transfers nothing: the root URL only names the server. The caller
// must pass paths already through absolute() and quoted(). The lambdas hold this, so the link has
// to outlive the task.
std::unique_ptr<LinkTask> SftpLinkImpl::beginCommand(const std::string& command)
{
    return beginTransfer(
        m_rootUrl,
        [this, command](CURL* e) {
            // libcurl does not copy a CURLOPT_QUOTE list, so the list lives in the channel until
            // the transfer is over.
            appendTo(m_channel->commands(), command);
            curl_easy_setopt(e, CURLOPT_QUOTE, m_channel->commands().get());
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        },
        [this](CURLcode result, LinkTask& task) -> LinkFailure {
            if (result == CURLE_OK)
                return {};
            const TransferError failure = describe(result);
            task.text = failure.text();
            return LinkFailure::of(failure);
        });
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginMakeDir(const std::string& path)
{
    if (!m_channel || unusable(path))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    return beginCommand("mkdir " + quoted(absolute(path)));
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginRename(const std::string& from, const std::string& to)
{
    if (!m_channel || unusable(from) || unusable(to))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    // In the folder "/www", renaming a.txt to b.txt sends: rename "/www/a.txt" "/www/b.txt".
    return beginCommand("rename " + quoted(absolute(from)) + " " + quoted(absolute(to)));
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginRemove(const std::string& name)
{
    if (!m_channel || unusable(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    return beginCommand("rm " + quoted(absolute(name)));
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginSetMode(const std::string& name, int mode)
{
    if (!m_channel || unusable(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    // libcurl reads the number after chmod as octal, hence octalMode() rather than a decimal
    // conversion.
    return beginCommand("chmod " + octalMode(mode) + " " + quoted(absolute(name)));
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginRemoveDir(const std::string& path)
{
    if (!m_channel || unusable(path))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    return beginCommand("rmdir " + quoted(absolute(path)));
}

std::unique_ptr<RemoteFile> SftpLinkImpl::openRemoteFile(const std::string& name, FtpLink::Access access)
{
    requireOpen();
    if (unusable(name))
        throw TransferError(CURLE_URL_MALFORMAT, "Invalid remote file name");
    prepare(urlOf(absolute(name)));
    if (access == FtpLink::Access::Read)
        boundSiteRead(m_channel->easy(), m_channel->limits());
    // The file may outlive the link: its wording keeps what it needs.
    const TransferChannel* channel = m_channel.get();
    auto file = RemoteFile::Impl::ofLink(
        m_channel, access,
        [channel, password = m_settings.password, path = absolute(name), server = m_settings.server,
         read = access == FtpLink::Access::Read](CURLcode result) {
            // A read stopped by the limits gets its own wording; an empty bound, as for any write,
            // falls back to libcurl's message with the password masked.
            if (const std::string bound = read ? readBeyondBounds(result, channel->errorText(), path, server,
                                                                         channel->limits())
                                               : std::string();
                !bound.empty())
                return TransferError(result, bound);
            return describeSftp(result, *channel, password);
        });
    try {
        file->open();
    } catch (const TransferError& e) {
        // The file is closed and the code kept in m_lastError before the same exception goes on to
        // the caller.
        file->close();
        m_lastError = e.code();
        throw;
    }
    return std::make_unique<RemoteFile>(std::move(file));
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginUpload(const std::string& localPath, const std::string& remotePath,
                                                   bool binary, bool ownName)
{
    if (!m_channel || unusable(remotePath))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    // Shared because the lambda that sets up the transfer and the one that ends it both need the
    // same source. A local file that cannot be opened is refused with its system error before any
    // transfer begins.
    auto source = std::make_shared<UploadAttempts>(localPath, !binary);
    if (!source->isOpen())
        return refuse(LinkFailure::system(source->errorNumber()));
    return beginTransfer(
        urlOf(absolute(remotePath)),
        [this, source, ownName](CURL* e) {
            source->configure(e);
            if (ownName)
                m_channel->setAbandonable();
        },
        [this, source](CURLcode result, LinkTask& task) -> LinkFailure {
            if (result == CURLE_OK)
                return {};
            // Checked before libcurl's code: when reading the local file fails, the transfer fails
            // as a consequence, and the system error names the real cause.
            if (source->errorNumber() != 0)
                return LinkFailure::system(source->errorNumber());
            const TransferError failure = describe(result);
            task.text = failure.text(); // the server's words, for the line that reports it
            return LinkFailure::of(failure);
        });
}

// Common ground for questions about one entry. read is called only after CURLE_OK, from the
// transfer's closing lambda, and takes its answer from the easy handle, as beginSize() does.
std::unique_ptr<LinkTask> SftpLinkImpl::beginAttributes(const std::string& name,
                                                       std::function<LinkFailure(LinkTask&)> read)
{
    if (!m_channel || unusable(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    // Without a body libcurl only asks the server for the entry's attributes.
    return beginTransfer(
        urlOf(absolute(name)), [](CURL* e) { curl_easy_setopt(e, CURLOPT_NOBODY, 1L); },
        [this, read = std::move(read)](CURLcode result, LinkTask& task) -> LinkFailure {
            if (result != CURLE_OK)
                return LinkFailure::of(describe(result));
            return read(task);
        });
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginExists(const std::string& name, bool)
{
    if (!m_channel || unusable(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    // The server's "no such file" is an answer; any other failure tells nothing.
    return beginTransfer(
        urlOf(absolute(name)), [](CURL* e) { curl_easy_setopt(e, CURLOPT_NOBODY, 1L); },
        [this](CURLcode result, LinkTask& task) -> LinkFailure {
            if (result == CURLE_REMOTE_FILE_NOT_FOUND) {
                // Both 0 (absent) and 1 (present) come without a failure. When the task fails, its
                // value answers nothing, so the failure has to be looked at first.
                task.value = 0;
                return {};
            }
            if (result != CURLE_OK)
                return LinkFailure::of(describe(result));
            task.value = 1;
            return {};
        });
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginSize(const std::string& name)
{
    return beginAttributes(name, [this](LinkTask& task) -> LinkFailure {
        curl_off_t size = -1;
        // libcurl reports -1 for a size it does not know, which is passed on as not found; 0 is a
        // valid size, that of an empty file.
        if (curl_easy_getinfo(m_channel->easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK || size < 0)
            return LinkFailure::curl(CURLE_REMOTE_FILE_NOT_FOUND);
        task.value = size;
        return {};
    });
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginFileTime(const std::string& name)
{
    if (!m_channel || unusable(name))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    // Does not go through beginAttributes(), since CURLOPT_FILETIME must be set before the
    // transfer for libcurl to keep the time. fileTimeOf() receives failed results as well.
    return beginTransfer(
        urlOf(absolute(name)),
        [](CURL* e) {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(e, CURLOPT_FILETIME, 1L);
        },
        [this](CURLcode result, LinkTask& task) { return fileTimeOf(result, task); });
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginListing(const std::string&)
{
    // libcurl words an SFTP listing in a form of its own; each file's attributes are as cheap.
    return LinkTask::refused(LinkFailure::curl(CURLE_NOT_BUILT_IN));
}

std::unique_ptr<LinkTask> SftpLinkImpl::beginFolderEntries(const std::string& folder)
{
    if (!m_channel || unusable(folder))
        return refuse(LinkFailure::curl(CURLE_URL_MALFORMAT));
    const std::string target = absolute(folder);
    // A URL that ends in "/" reads the directory: one line per entry, as "ls -l" words it.
    const std::string url = target == "/" ? m_rootUrl : urlOf(target) + "/";
    // No option is added on purpose: with CURLOPT_DIRLISTONLY, as in setRemoteDir(), libcurl would
    // give bare names, and folderEntriesIn() needs the long lines.
    return beginListingTransfer(url, target, m_settings.server, [](CURL*) {});
}

FolderEntries SftpLinkImpl::folderEntriesIn(const std::string& listing) const
{
    return longListingEntries(listing);
}

void SftpLinkImpl::close() noexcept
{
    if (!m_channel)
        return;
    // The stream is released and the transfer stopped while m_channel is still there;
    // closeChannel() comes after them. A link without a channel has already returned above, so the
    // destructor may call this after an explicit close.
    m_channel->releaseStream();
    m_channel->stop();
    closeChannel();
    wipeSecret(m_settings.password); // no login follows
}
