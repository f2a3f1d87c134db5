#pragma once

#include <QProcess>
#include <QString>

#include <string>
#include <vector>

// dbus-monitor on the session bus, watching the sessions that programs open with the Secret
// Service: what a test sees here is what really crossed the bus. The monitor ends with the watch.
class BusWatch
{
public:
    BusWatch();
    ~BusWatch();
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;

    // Starts the monitor and waits (bounded) until it sees a call of ours; false when it does not.
    bool start();
    // The algorithm of every OpenSession seen so far, in order: of this process alone (ours: any
    // of its connections that is still open) or of every program on the bus.
    std::vector<std::string> sessionsOpened(bool ours);

private:
    // Sends a harmless call the monitor shows, marked with text, and waits until it does.
    bool sawProbe(const QString& text);

    QProcess m_monitor;
    std::string m_seen;
    int m_probes = 0;
};
