#include "net/TransferChannel.h"

#include "net/TransferError.h"
#include "net/TransferLimits.h"

TransferChannel::TransferChannel()
    : m_easy(makeCurlEasy())
    , m_multi(makeCurlMulti())
{
}

TransferChannel::~TransferChannel()
{
    stop();
}

void TransferChannel::prepare()
{
    releaseStream();
    stop();
    curl_easy_reset(easy());
    m_headers.reset();
    m_commands.reset();
    m_errorBuffer[0] = '\0';
    m_ended = false;
    m_result = CURLE_OK;

    const TransferLimits& limits = TransferLimits::current();
    CURL* e = easy();
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, limits.responseSeconds);
    curl_easy_setopt(e, CURLOPT_ACCEPTTIMEOUT_MS, limits.connectSeconds * 1000L);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    if (!limits.testCaFile.empty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, limits.testCaFile.c_str());
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
}

void TransferChannel::start()
{
    stop();
    if (!m_multi)
        throw TransferError(CURLE_BAD_FUNCTION_ARGUMENT, "The connection is closed");
    m_ended = false;
    m_result = CURLE_OK;
    m_errorBuffer[0] = '\0';
    const CURLMcode added = curl_multi_add_handle(m_multi.get(), easy());
    if (added != CURLM_OK)
        throw TransferError(CURLE_FAILED_INIT, curl_multi_strerror(added));
    m_added = true;
}

bool TransferChannel::perform()
{
    if (!m_added || m_ended)
        return true;
    int running = 0;
    const CURLMcode performed = curl_multi_perform(m_multi.get(), &running);
    if (performed != CURLM_OK) {
        m_ended = true;
        m_result = CURLE_OUT_OF_MEMORY; // the multi interface fails only when it runs out of resources
        return true;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy()) {
            m_ended = true;
            m_result = message->data.result;
        }
    }
    return m_ended;
}

void TransferChannel::wait()
{
    if (m_workPending && m_workPending())
        return;
    if (m_added && !m_ended)
        curl_multi_poll(m_multi.get(), nullptr, 0, 1000, nullptr);
}

void TransferChannel::stop()
{
    if (m_added) {
        curl_multi_remove_handle(m_multi.get(), easy());
        m_added = false;
    }
}

void TransferChannel::shutdown() noexcept
{
    releaseStream();
    stop();
    m_multi.reset();
}

CURLcode TransferChannel::run()
{
    start();
    while (!perform())
        wait();
    stop();
    return m_result;
}

void TransferChannel::releaseStream()
{
    if (m_release) {
        auto release = std::move(m_release);
        m_release = nullptr;
        release();
    }
}
