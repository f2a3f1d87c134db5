#include "cli/SignalCancel.h"

#include "base/RunFolder.h"

namespace {

volatile std::sig_atomic_t s_requested = 0;

} // namespace

SignalCancel::SignalCancel()
{
    s_requested = 0;
    struct sigaction action {};
    action.sa_handler = &SignalCancel::onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted reads and writes carry on; the request is acted on at the run's next pump.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &m_previousInt);
    sigaction(SIGTERM, &action, &m_previousTerm);
    sigaction(SIGHUP, &action, &m_previousHup);
}

SignalCancel::~SignalCancel()
{
    sigaction(SIGINT, &m_previousInt, nullptr);
    sigaction(SIGTERM, &m_previousTerm, nullptr);
    sigaction(SIGHUP, &m_previousHup, nullptr);
}

bool SignalCancel::requested()
{
    return s_requested != 0;
}

const volatile std::sig_atomic_t& SignalCancel::flag()
{
    return s_requested;
}

void SignalCancel::onSignal(int signalNumber)
{
    if (s_requested) {
        // The user asked twice: leave now, dying by the signal so the caller sees why, but
        // without leaving the package behind.
        removeRunFoldersFromSignalHandler();
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
        return;
    }
    s_requested = 1;
}
