/*
 * Fetches one web page with a single blocking libcurl transfer and turns the outcome into a
 * PageAnswer. Both callbacks share one Reading on fetchPage's stack: takeBody fills the answer's
 * body through it, and askHook reaches the caller's hook. Afterwards the result code and the HTTP
 * status together decide whether the page answered.
 */
#include "net/PageFetch.h"

#include <algorithm>
#include <curl/curl.h>
#include <exception>

#include "net/CurlHandles.h"
#include "net/NetworkWaitClock.h"
#include "net/TransferSession.h"

namespace {

constexpr long kMostRedirects = 5;

struct Reading
{
    std::string* body;
    std::size_t most;
    const WaitHook* hook;
    bool full = false;
};

std::size_t takeBody(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& reading = *static_cast<Reading*>(user);
    const std::size_t bytes = size * count;
    // The inner min keeps the unsigned subtraction from wrapping. With most at 1000 and 900 bytes
    // held, room is 100: a piece of 300 bytes leaves 100 in the body and stops the transfer.
    const std::size_t room = reading.most - std::min(reading.most, reading.body->size());
    reading.body->append(data, std::min(bytes, room));
    // A body of exactly the limit does not exceed room, so it ends as a normal transfer with full
    // still false.
    if (bytes > room) {
        reading.full = true;
        // Taking fewer bytes than offered makes libcurl fail with CURLE_WRITE_ERROR; full tells
        // this deliberate stop from other write errors.
        return 0; // enough is known: the rest is not waited for
    }
    return bytes;
}

int askHook(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& reading = *static_cast<Reading*>(user);
    NetworkWaitClock::Outside asking; // the hook repaints: no network wait
    // A nonzero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK, which is not among the
    // judged results, so an abandoned fetch has no answer.
    if (reading.hook != nullptr && *reading.hook && (*reading.hook)(false) == WaitAnswer::Abandon)
        return 1;
    return 0;
}

} // namespace

PageAnswer fetchPage(const std::string& url, const TransferLimits& limits, const WaitHook& hook)
{
    PageAnswer answer;
    try {
        CurlEasy easy = makeCurlEasy();
        CURL* e = easy.get();
        Reading reading{&answer.body, limits.pageBytes, &hook};
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        curl_easy_setopt(e, CURLOPT_USERAGENT, TransferSession::kAgent);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMostRedirects);
        curl_easy_setopt(e, CURLOPT_TIMEOUT, limits.pageSeconds);
        // The connect limit never exceeds the whole fetch's: with 10 seconds for the page and 30
        // for connecting, connecting gets 10.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, std::min(limits.pageSeconds, limits.connectSeconds));
        // Keeps libcurl from using signals for its time-outs, which would be unsafe with several
        // threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
        if (!limits.testCaFile.empty())
            curl_easy_setopt(e, CURLOPT_CAINFO, limits.testCaFile.c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &takeBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &reading);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &askHook);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &reading);
        // Progress calls are off by default in libcurl; without this line askHook would never run.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        CURLcode result = CURLE_OK;
        {
            NetworkWaitClock::Span waiting;
            result = curl_easy_perform(e);
        }
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        // The last answer is judged: one cut at the limit, and a redirect not followed (too many,
        // or to another scheme) too.
        const bool judged = result == CURLE_OK || (result == CURLE_WRITE_ERROR && reading.full)
            || result == CURLE_TOO_MANY_REDIRECTS || result == CURLE_UNSUPPORTED_PROTOCOL;
        // Both tests are needed: a time-out halfway through the body can carry status 200, yet its
        // result is not judged, so half a page never passes for an answer.
        if (judged && status > 0) {
            answer.answered = true;
            answer.status = status;
        } else {
            answer.why = curl_easy_strerror(result);
            // Drops whatever takeBody had stored before the failure.
            answer.body.clear();
        }
    } catch (const std::exception& failure) {
        answer.why = failure.what();
    }
    return answer;
}
