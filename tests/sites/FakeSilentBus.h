#pragma once

#include <string>

// A session bus that takes connections and never says a word, as a hung store would: a listening
// Unix socket that is never read. A store that does not answer cannot be had for real.
class FakeSilentBus
{
public:
    explicit FakeSilentBus(std::string socketPath);
    ~FakeSilentBus();
    FakeSilentBus(const FakeSilentBus&) = delete;
    FakeSilentBus& operator=(const FakeSilentBus&) = delete;

    // The value for DBUS_SESSION_BUS_ADDRESS.
    std::string address() const;

private:
    std::string m_socketPath;
    int m_fd = -1;
};
