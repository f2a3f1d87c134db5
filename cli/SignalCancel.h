#pragma once

#include <csignal>

// Turns SIGINT, SIGTERM and SIGHUP into a cancel request for as long as it lives. The handler only
// sets a flag, which the terminal view copies into the run's cancel state when the run pumps (at
// least every 100 ms while a transfer waits); a second signal ends the program at once, by that
// signal, after removing the run's temporary folder. Only one may live at a time.
class SignalCancel
{
public:
    SignalCancel();  // installs the handlers; the request starts cleared
    ~SignalCancel(); // puts the previous handlers back
    SignalCancel(const SignalCancel&) = delete;
    SignalCancel& operator=(const SignalCancel&) = delete;

    static bool requested();
    static const volatile std::sig_atomic_t& flag();

private:
    static void onSignal(int signalNumber);

    struct sigaction m_previousInt;
    struct sigaction m_previousTerm;
    struct sigaction m_previousHup;
};
