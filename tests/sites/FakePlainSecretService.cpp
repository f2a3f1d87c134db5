#include "tests/sites/FakePlainSecretService.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QVariantMap>

// The service object, on the fake's thread: QtDBus hands it each call there, so it answers while
// the caller's thread waits. One mutex guards what it counts.
class PlainServiceObject : public QDBusVirtualObject
{
public:
    std::vector<std::string> sessionsAsked() const
    {
        QMutexLocker lock(&m_mutex);
        return m_sessions;
    }
    int searchesAndSecretsAsked() const
    {
        QMutexLocker lock(&m_mutex);
        return m_searches;
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") && member == QStringLiteral("GetAll"))
            return connection.send(message.createReply(QVariant::fromValue(QVariantMap())));
        if (member == QStringLiteral("OpenSession") && !message.arguments().isEmpty())
            return connection.send(openSession(message, message.arguments().first().toString()));
        if (member == QStringLiteral("SearchItems") || member == QStringLiteral("GetSecrets")) {
            QMutexLocker lock(&m_mutex);
            ++m_searches;
        }
        return connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                                        QStringLiteral("not here")));
    }

private:
    QDBusMessage openSession(const QDBusMessage& message, const QString& algorithm)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_sessions.push_back(algorithm.toStdString());
        }
        if (algorithm != QStringLiteral("plain"))
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NotSupported"),
                                            QStringLiteral("only plain sessions here"));
        return message.createReply(
            {QVariant::fromValue(QDBusVariant(QString())),
             QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1")))});
    }

    mutable QMutex m_mutex;
    std::vector<std::string> m_sessions;
    int m_searches = 0;
};

FakePlainSecretService::FakePlainSecretService() : m_object(std::make_unique<PlainServiceObject>())
{
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000))
        return;
    for (int attempt = 0; attempt < 50 && !m_daemon.canReadLine(); ++attempt)
        m_daemon.waitForReadyRead(100);
    const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (address.isEmpty())
        return;
    m_thread.start();
    m_object->moveToThread(&m_thread);
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("fake-plain-secret-service"));
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/secrets"), m_object.get())
        || !bus.registerService(QStringLiteral("org.freedesktop.secrets")))
        return;
    m_address = address.toStdString();
}

FakePlainSecretService::~FakePlainSecretService()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-plain-secret-service"));
    m_thread.quit();
    m_thread.wait();
    m_object.reset();
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

std::vector<std::string> FakePlainSecretService::sessionsAsked() const
{
    return m_object->sessionsAsked();
}

int FakePlainSecretService::searchesAndSecretsAsked() const
{
    return m_object->searchesAndSecretsAsked();
}
