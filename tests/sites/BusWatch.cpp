#include "tests/sites/BusWatch.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QMap>

#include <sstream>

#include <unistd.h>

namespace {

const QString secretService = QStringLiteral("org.freedesktop.Secret.Service");

// Whether the call of a monitor's header line ("... sender=:1.5 -> ...") came from a connection of
// this process: QtDBus's, or one of the libraries that talk to the bus on their own (libsecret).
bool fromThisProcess(const std::string& line)
{
    const std::size_t start = line.find("sender=");
    if (start == std::string::npos)
        return false;
    const std::size_t end = line.find(' ', start);
    const QString sender = QString::fromStdString(line.substr(start + 7, end - start - 7));
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("GetConnectionUnixProcessID"));
    ask << sender;
    const QDBusMessage answer = QDBusConnection::sessionBus().call(ask, QDBus::Block, 5000);
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        && answer.arguments().first().toUInt() == static_cast<uint>(::getpid());
}

} // namespace

BusWatch::BusWatch() = default;

BusWatch::~BusWatch()
{
    if (m_monitor.state() != QProcess::NotRunning) {
        m_monitor.kill();
        m_monitor.waitForFinished(5000);
    }
}

bool BusWatch::start()
{
    const QString rule = QStringLiteral("type='method_call',interface='%1',member='%2'");
    // Keeps the monitor's error output out of the text that is parsed.
    m_monitor.setProcessChannelMode(QProcess::SeparateChannels);
    m_monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--session"),
                                                    rule.arg(secretService, QStringLiteral("OpenSession")),
                                                    rule.arg(secretService, QStringLiteral("SearchItems"))});
    // A started process is not yet listening, so the probe must come through before start()
    // reports success.
    return m_monitor.waitForStarted(5000) && sawProbe(QStringLiteral("upormiva-watch-started"));
}

bool BusWatch::sawProbe(const QString& text)
{
    using Attributes = QMap<QString, QString>;
    // Qt needs the map type registered before it can send it as a D-Bus argument.
    qDBusRegisterMetaType<Attributes>();
    // The counter makes each marker new; m_seen still holds older probes, which would match
    // otherwise.
    const QString marker = text + QString::number(++m_probes);
    const std::string wanted = marker.toStdString();
    // The monitor takes a moment to join the bus: probe again until it shows one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QDBusMessage probe = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                                            QStringLiteral("/org/freedesktop/secrets"), secretService,
                                                            QStringLiteral("SearchItems"));
        probe << QVariant::fromValue(Attributes{{QStringLiteral("upormiva-probe"), marker}});
        // The reply is not used: what counts is that the call passes the monitor.
        QDBusConnection::sessionBus().call(probe, QDBus::Block, 5000);
        m_monitor.waitForReadyRead(100);
        m_seen += m_monitor.readAllStandardOutput().toStdString();
        if (m_seen.find(wanted) != std::string::npos)
            return true;
        if (m_monitor.state() == QProcess::NotRunning)
            return false;
    }
    return false;
}

std::vector<std::string> BusWatch::sessionsOpened(bool ours)
{
    // Every call made before the probe has reached the monitor once the probe has.
    if (!sawProbe(QStringLiteral("upormiva-watch-until")))
        return {"(the monitor stopped showing calls)"};
    // A call is a header line, "... sender=:1.5 -> ... member=OpenSession", then its arguments
    // one a line, the algorithm first: '   string "plain"'.
    std::vector<std::string> algorithms;
    std::istringstream lines(m_seen);
    std::string line;
    bool wanted = false;
    while (std::getline(lines, line)) {
        if (line.rfind("method call ", 0) == 0) {
            wanted = line.find("member=OpenSession") != std::string::npos && (!ours || fromThisProcess(line));
            continue;
        }
        if (!wanted)
            continue;
        wanted = false;
        const std::size_t open = line.find("string \"");
        const std::size_t close = line.rfind('"');
        algorithms.push_back(open == std::string::npos || close <= open + 8
                                 ? line
                                 : line.substr(open + 8, close - open - 8));
    }
    return algorithms;
}
