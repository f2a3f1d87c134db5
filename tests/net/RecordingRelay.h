#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

// A TCP relay on 127.0.0.1 that passes every connection on to a server's port and keeps what
// the clients sent: the bytes that would cross the network, for a test to look for a secret in.
class RecordingRelay
{
public:
    explicit RecordingRelay(int serverPort);
    ~RecordingRelay();
    RecordingRelay(const RecordingRelay&) = delete;
    RecordingRelay& operator=(const RecordingRelay&) = delete;

    int port() const { return m_port; }
    // New connections go to this server's port from now on; open ones stay where they are.
    void retarget(int serverPort) { m_serverPort = serverPort; }
    std::string sent() const; // every byte the clients sent, all connections in a row

private:
    void relay();

    std::atomic<int> m_serverPort;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::string m_sent;
    std::thread m_thread;
};
