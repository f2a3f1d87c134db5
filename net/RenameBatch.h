#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/OwnerThread.h"
#include "net/CurlHandles.h"
#include "net/TransferLimits.h"

class WakeSignal;

// An FTP control connection of its own that renames files with their RNFR/RNTO pairs written
// back to back and the replies read in order: a few round trips for a site's renames, where one
// at a time takes two a file. libcurl logs it in with the settings of the link it replaces
// (greeting, TLS, user and password) and hands it over (CURLOPT_CONNECT_ONLY); curl_easy_send
// and curl_easy_recv then go through its TLS. It serves no transfer.
//
// The connection, its easy handle and every wait on it belong to a thread of the batch's own;
// the owner (the thread that made it, m_owner, checked in Debug builds) alone calls the public
// members: it adds pairs and takes their answers without waiting. The pairs and the answers are
// shared between the two behind m_mutex, and only there.
//
// It starts with one pair on its way and lets one more go with each rename done, up to
// kMostPairs. A reply that does not fit its command, a refusal that only commands in a row
// explain (421, 500 to 503, 530), a connection lost, or a server that leaves a command without an
// answer for the limits' response time breaks the batch: every pair sent and not wholly answered
// is then Unknown (it may or may not have been renamed), every pair not yet sent NotSent.
class RenameBatch
{
public:
    enum class Result {
        Done,    // 350 to RNFR, then 2xx to RNTO
        Refused, // the server refused the rename of this file (see Answer)
        Unknown, // sent, but its replies were not read: renamed or not
        NotSent,
    };
    struct Answer
    {
        std::size_t id = 0;
        Result result = Result::NotSent;
        bool sourceRefused = false; // Refused at RNFR: the file cannot be renamed at all
        int code = 0;               // the refusing reply's code
        std::string text;           // and its line
    };
    // Pairs on their way at most: a server never has more than twice as many commands unread.
    static constexpr std::size_t kMostPairs = 32;

    // easy: set up for the login with CURLOPT_CONNECT_ONLY. closeReplaced: ends the connection
    // this one takes the place of, first thing on the batch's thread. password: kept out of any
    // text, wiped once the login is over.
    RenameBatch(CurlEasy easy, TransferLimits limits, std::function<void()> closeReplaced, std::string password);
    // Once finish() has been called on a batch that has logged in, waits for its QUIT and the
    // answer (the limits' response time at most); any other ends the thread at once, the
    // connection dropped without a QUIT.
    ~RenameBatch();
    RenameBatch(const RenameBatch&) = delete;
    RenameBatch& operator=(const RenameBatch&) = delete;

    // Queues the rename of from to to (absolute paths). first: ahead of every pair not yet sent.
    void add(std::size_t id, const std::string& from, const std::string& to, bool first = false);
    // Every pair not yet sent comes back NotSent.
    void dropQueued();
    // The answers that have come since the last call, in the order the pairs were sent.
    std::vector<Answer> takeAnswers();
    // Waits until there are answers to take or the batch has ended, at most most.
    void waitForAnswers(std::chrono::milliseconds most);
    // No more pairs: once every pair is answered the connection says QUIT and the thread ends.
    void finish();
    // Pairs queued or on their way, or the login still under way.
    bool busy() const;
    bool broken() const;
    // Once broken: why, in a few words for the log.
    std::string why() const;
    bool ended() const; // the thread has nothing more to do

private:
    struct Pair
    {
        std::size_t id = 0;
        std::string commands; // "RNFR ...\r\nRNTO ...\r\n"
        int rnfrCode = 0;     // the reply to RNFR once read
        std::string rnfrText;
    };

    void run();
    // refusal: why it failed, the password masked; tooMany: the host refused it as one
    // connection too many.
    bool logIn(CURLM* multi, std::string& refusal, bool& tooMany);
    // Waits, unless stopped meanwhile; false once stopped.
    bool waitUnlessStopped(int milliseconds);
    // Sends the pairs and reads their replies until the batch is finished (true: every pair is
    // answered) or broken or stopped.
    bool converse(curl_socket_t socket);
    // Reads what the server has sent; false once the batch is broken.
    bool readReplies(std::string& in, std::chrono::steady_clock::time_point& lastHeard);
    bool takeLine(const std::string& line);
    // One whole reply (its final line) to the first pair on its way; false when it breaks the batch.
    bool takeReply(int code, const std::string& line);
    void quit(curl_socket_t socket);
    void answer(Answer answer);      // m_mutex held
    void breakWith(std::string why); // m_mutex held; answers every pair not answered
    void wake();
    void clearWake();

    OwnerThread m_owner;
    CurlEasy m_easy;
    TransferLimits m_limits;
    std::function<void()> m_closeReplaced;
    std::string m_password;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    // Raised by the owner when there is news for the thread; null: none could be made.
    std::unique_ptr<WakeSignal> m_wake;
    // The thread's own: the code of a multi-line reply being read, and its lines so far.
    int m_multiLineCode = 0;
    int m_multiLines = 0;

    mutable std::mutex m_mutex; // guards everything below
    std::condition_variable m_answered;
    std::deque<Pair> m_queued;
    std::deque<Pair> m_sent; // on their way, oldest first
    std::vector<Answer> m_answers;
    std::size_t m_done = 0;
    bool m_loggingIn = true;
    bool m_broken = false;
    bool m_finishing = false;
    bool m_stop = false;
    bool m_ended = false;
    std::string m_why;

    std::thread m_thread; // last: starts once everything above exists
};
