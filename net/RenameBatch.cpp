#include "net/RenameBatch.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/LocalFileError.h"
#include "base/SecretWipe.h"
#include "base/SocketReadiness.h"
#include "base/Translation.h"
#include "base/WakeSignal.h"
#include "net/FtpCommands.h"
#include "net/FtpReplies.h"
#include "net/SecretMask.h"

namespace {

// How often the thread looks at its stop flag while it waits.
constexpr int kPollMs = 100;
constexpr int kMostTooManyWaitMs = 800; // the last of the waits before a login refused as one too many is tried again
// A reply line, and the lines of a multi-line reply, a server may send at most.
constexpr std::size_t kLongestLine = 16 * 1024;
constexpr int kMostReplyLines = 256;

// Replies that tell of commands in a row more than of the file: a server that takes one command
// at a time, or has lost its place (a command not understood, out of sequence, or a session
// that is no longer logged in or is closing).
bool rowRefusal(int code)
{
    return code == 421 || (code >= 500 && code <= 503) || code == 530;
}

bool refusal(int code)
{
    return code >= 400 && code < 600;
}

std::string answeredWith(const char* verb, const std::string& line)
{
    return filled(translated("net", "the server answered %1 with \"%2\""), {verb, line});
}

} // namespace

RenameBatch::RenameBatch(CurlEasy easy, TransferLimits limits, std::function<void()> closeReplaced,
                         std::string password)
    : m_easy(std::move(easy))
    , m_limits(std::move(limits))
    , m_closeReplaced(std::move(closeReplaced))
    , m_password(std::move(password))
{
    try {
        m_wake = std::make_unique<WakeSignal>();
    } catch (const LocalFileError&) {
        // No descriptor left: the thread looks at the owner's news at each of its short waits.
    }
    curl_easy_setopt(m_easy.get(), CURLOPT_ERRORBUFFER, m_errorBuffer);
    m_thread = std::thread([this] { run(); });
}

RenameBatch::~RenameBatch()
{
    m_owner.assertOwner();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Finished once logged in: the thread says QUIT and ends by itself, its wait for the
        // answer bounded by the limits; stopped, it would drop the session without a goodbye.
        if (m_finishing && !m_loggingIn && m_thread.joinable())
            m_answered.wait(lock, [this] { return m_ended; });
        m_stop = true;
    }
    wake();
    if (m_thread.joinable())
        m_thread.join();
    wipeSecret(m_password);
}

void RenameBatch::wake()
{
    if (m_wake)
        m_wake->raise();
}

void RenameBatch::add(std::size_t id, const std::string& from, const std::string& to, bool first)
{
    m_owner.assertOwner();
    Pair pair;
    pair.id = id;
    pair.commands = "RNFR " + from + "\r\nRNTO " + to + "\r\n";
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A name that would end its command early is never sent: the one-at-a-time rename
        // refuses it as it refuses every such name.
        if (m_broken || m_ended || from.empty() || to.empty() || unsafeForCommand(from) || unsafeForCommand(to)) {
            answer({id, Result::NotSent, false, 0, {}});
            return;
        }
        if (first)
            m_queued.push_front(std::move(pair));
        else
            m_queued.push_back(std::move(pair));
    }
    wake();
}

void RenameBatch::dropQueued()
{
    m_owner.assertOwner();
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const Pair& pair : m_queued)
        answer({pair.id, Result::NotSent, false, 0, {}});
    m_queued.clear();
}

std::vector<RenameBatch::Answer> RenameBatch::takeAnswers()
{
    m_owner.assertOwner();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_answers, {});
}

void RenameBatch::waitForAnswers(std::chrono::milliseconds most)
{
    m_owner.assertOwner();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_answered.wait_for(lock, most, [this] { return !m_answers.empty() || m_ended; });
}

void RenameBatch::finish()
{
    m_owner.assertOwner();
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_finishing = true;
    }
    wake();
}

bool RenameBatch::busy() const
{
    m_owner.assertOwner();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_answers.empty() || (!m_ended && (m_loggingIn || !m_queued.empty() || !m_sent.empty()));
}

bool RenameBatch::broken() const
{
    m_owner.assertOwner();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_broken;
}

std::string RenameBatch::why() const
{
    m_owner.assertOwner();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_why;
}

bool RenameBatch::ended() const
{
    m_owner.assertOwner();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_ended;
}

void RenameBatch::answer(Answer answer)
{
    m_answers.push_back(std::move(answer));
    m_answered.notify_all();
}

void RenameBatch::breakWith(std::string why)
{
    if (m_broken)
        return;
    m_broken = true;
    m_why = std::move(why);
    for (const Pair& pair : m_sent)
        answer({pair.id, Result::Unknown, false, 0, {}});
    m_sent.clear();
    for (const Pair& pair : m_queued)
        answer({pair.id, Result::NotSent, false, 0, {}});
    m_queued.clear();
    m_answered.notify_all();
}

void RenameBatch::run()
{
    if (m_closeReplaced) {
        // The connection this one replaces ends first: the site never has one more.
        std::function<void()> close = std::move(m_closeReplaced);
        m_closeReplaced = nullptr;
        close();
    }
    CurlMulti multi;
    bool loggedIn = false;
    std::string refusal;
    try {
        multi = makeCurlMulti();
        // A host that counts connections may not have seen the replaced one end yet: a login it
        // refuses as one too many is tried again a few times, a little later each time.
        bool tooMany = false;
        loggedIn = logIn(multi.get(), refusal, tooMany);
        for (int wait = 100; !loggedIn && tooMany && wait <= kMostTooManyWaitMs && waitUnlessStopped(wait); wait *= 2) {
            curl_multi_remove_handle(multi.get(), m_easy.get());
            curl_easy_setopt(m_easy.get(), CURLOPT_FRESH_CONNECT, 1L);
            loggedIn = logIn(multi.get(), refusal, tooMany);
        }
    } catch (...) {
        loggedIn = false;
    }
    wipeSecret(m_password);
    if (!loggedIn && !refusal.empty()) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        breakWith(filled(translated("net", "its connection could not log in: %1"), {refusal}));
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (loggedIn && curl_easy_getinfo(m_easy.get(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
        socket = CURL_SOCKET_BAD;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_loggingIn = false;
        if (loggedIn && socket == CURL_SOCKET_BAD)
            breakWith(translated("net", "its connection could not be taken over"));
    }
    if (loggedIn && socket != CURL_SOCKET_BAD) {
        if (converse(socket))
            quit(socket);
        // libcurl's own QUIT at the cleanup below must not wait for a server that may no longer
        // answer: the connection is shut first.
        shutDownSocket(static_cast<int>(socket));
    }
    if (multi) {
        curl_multi_remove_handle(multi.get(), m_easy.get());
        multi.reset();
    }
    m_easy.reset();
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_ended = true;
    if (!m_sent.empty() || !m_queued.empty()) // a stop: whatever is left is answered
        breakWith(translated("net", "its connection has ended"));
    m_answered.notify_all();
}

bool RenameBatch::waitUnlessStopped(int milliseconds)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop)
            return false;
    }
    waitForSocket(-1, false, m_wake.get(), milliseconds);
    clearWake();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return !m_stop;
}

bool RenameBatch::logIn(CURLM* multi, std::string& refusal, bool& tooMany)
{
    refusal.clear();
    tooMany = false;
    CURL* e = m_easy.get();
    FtpReplies replies;
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &FtpReplies::onTrace);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &replies);
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
    if (curl_multi_add_handle(multi, e) != CURLM_OK)
        return false;
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            done = true;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == e) {
                done = true;
                result = message->data.result;
            }
        }
        if (done)
            break;
        curl_waitfd wakeUp{m_wake ? m_wake->fd() : -1, CURL_WAIT_POLLIN, 0};
        curl_multi_poll(multi, &wakeUp, m_wake ? 1 : 0, kPollMs, nullptr);
        clearWake();
    }
    curl_easy_setopt(e, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, nullptr);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, nullptr);
    if (done && result == CURLE_OK)
        return true;
    if (const FtpReplies::Exchange* reply = replies.lastReply(); reply != nullptr && reply->code >= 400) {
        refusal = withoutSecret(reply->text, m_password);
        tooMany = FtpReplies::refusesAsTooMany(reply->code, reply->text);
    } else if (done) {
        refusal = withoutSecret(m_errorBuffer[0] != '\0' ? m_errorBuffer : curl_easy_strerror(result), m_password);
    } else {
        refusal = translated("net", "The transfer was canceled");
    }
    return false;
}

void RenameBatch::clearWake()
{
    if (m_wake)
        m_wake->drain();
}

bool RenameBatch::converse(curl_socket_t socket)
{
    using Clock = std::chrono::steady_clock;
    const auto patience = std::chrono::seconds(std::max(1L, m_limits.responseSeconds));
    std::string out;      // the commands of the pairs on their way, as written
    std::size_t written = 0;
    std::string in;       // what came of a reply line so far
    Clock::time_point lastHeard = Clock::now();
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop || m_broken)
                return false;
            if (written == out.size()) {
                out.clear();
                written = 0;
                // One more pair on its way with each one done: a server that takes commands only
                // one at a time meets no more than a pair before it shows it.
                const std::size_t window = std::min(kMostPairs, 1 + m_done);
                if (m_sent.empty() && !m_queued.empty())
                    lastHeard = Clock::now(); // the server's time to answer starts now
                while (!m_queued.empty() && m_sent.size() < window) {
                    out += m_queued.front().commands;
                    m_sent.push_back(std::move(m_queued.front()));
                    m_queued.pop_front();
                }
            }
            if (out.empty() && m_sent.empty() && m_queued.empty() && m_finishing)
                return true;
        }
        while (written < out.size()) {
            std::size_t n = 0;
            const CURLcode sent = curl_easy_send(m_easy.get(), out.data() + written, out.size() - written, &n);
            if (sent == CURLE_AGAIN)
                break;
            if (sent != CURLE_OK) {
                const std::lock_guard<std::mutex> lock(m_mutex);
                breakWith(translated("net", "its connection was lost"));
                return false;
            }
            written += n;
        }
        if (!readReplies(in, lastHeard))
            return false;
        bool waiting = false;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            waiting = !m_sent.empty();
            if (waiting && Clock::now() - lastHeard >= patience) {
                breakWith(filled(translated("net", "the server did not answer within %1 seconds"),
                                 {std::to_string(patience.count())}));
                return false;
            }
        }
        waitForSocket(static_cast<int>(socket), written < out.size(), m_wake.get(), kPollMs);
        clearWake();
    }
}

bool RenameBatch::readReplies(std::string& in, std::chrono::steady_clock::time_point& lastHeard)
{
    char buffer[16384];
    for (;;) {
        std::size_t n = 0;
        const CURLcode received = curl_easy_recv(m_easy.get(), buffer, sizeof buffer, &n);
        if (received == CURLE_AGAIN)
            return true;
        if (received != CURLE_OK || n == 0) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            breakWith(received != CURLE_OK ? translated("net", "its connection was lost")
                                           : translated("net", "the server closed the connection"));
            return false;
        }
        lastHeard = std::chrono::steady_clock::now();
        in.append(buffer, n);
        for (std::size_t end = in.find('\n'); end != std::string::npos; end = in.find('\n')) {
            std::string line = in.substr(0, end);
            in.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!takeLine(line))
                return false;
        }
        if (in.size() > kLongestLine) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            breakWith(translated("net", "the server sent a reply line without end"));
            return false;
        }
    }
}

bool RenameBatch::takeLine(const std::string& line)
{
    const bool coded = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0]))
        && std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]));
    const int code = coded ? std::stoi(line.substr(0, 3)) : 0;
    const bool final = coded && (line.size() == 3 || line[3] == ' ');
    if (m_multiLineCode != 0) {
        // RFC 959: a multi-line reply ends at the line that begins with its code and a blank.
        if (final && code == m_multiLineCode) {
            m_multiLineCode = 0;
            return takeReply(code, line);
        }
        if (++m_multiLines <= kMostReplyLines)
            return true;
    } else if (coded && line.size() > 3 && line[3] == '-') {
        m_multiLineCode = code;
        m_multiLines = 0;
        return true;
    } else if (final) {
        return takeReply(code, line);
    }
    const std::lock_guard<std::mutex> lock(m_mutex);
    breakWith(filled(translated("net", "the server sent a reply that cannot be read: \"%1\""), {line.substr(0, 200)}));
    return false;
}

bool RenameBatch::takeReply(int code, const std::string& line)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sent.empty()) {
        breakWith(filled(translated("net", "the server said \"%1\" unasked"), {line}));
        return false;
    }
    Pair& pair = m_sent.front();
    if (pair.rnfrCode == 0) {
        if (code == 350 || (refusal(code) && !rowRefusal(code))) {
            pair.rnfrCode = code;
            pair.rnfrText = line;
            return true;
        }
        breakWith(answeredWith("RNFR", line));
        return false;
    }
    Answer answered{pair.id, Result::Done, false, 0, {}};
    if (pair.rnfrCode == 350) {
        if (code >= 200 && code < 300) {
            ++m_done;
        } else if (refusal(code) && !rowRefusal(code)) {
            answered = {pair.id, Result::Refused, false, code, line};
        } else {
            breakWith(answeredWith("RNTO", line));
            return false;
        }
    } else if (refusal(code) && (code == 503 || !rowRefusal(code))) {
        // The RNTO after a refused RNFR is refused too, out of sequence: the file's refusal is
        // the first reply.
        answered = {pair.id, Result::Refused, true, pair.rnfrCode, pair.rnfrText};
    } else {
        breakWith(answeredWith("RNTO", line));
        return false;
    }
    m_sent.pop_front();
    answer(std::move(answered));
    return true;
}

void RenameBatch::quit(curl_socket_t socket)
{
    // A polite end that waits a little for its answer: the server then closes the session as
    // one that is over, not one that broke.
    static const char kQuit[] = "QUIT\r\n";
    std::size_t n = 0;
    if (curl_easy_send(m_easy.get(), kQuit, sizeof kQuit - 1, &n) != CURLE_OK || n != sizeof kQuit - 1)
        return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(1L, m_limits.responseSeconds));
    char buffer[1024];
    while (std::chrono::steady_clock::now() < until) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop)
                return;
        }
        const CURLcode received = curl_easy_recv(m_easy.get(), buffer, sizeof buffer, &n);
        if (received != CURLE_AGAIN)
            return; // the answer, or the end of the connection
        waitForSocket(static_cast<int>(socket), false, m_wake.get(), kPollMs);
        clearWake();
    }
}
