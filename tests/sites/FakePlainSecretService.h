#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

class PlainServiceObject;

// A Secret Service that offers only plain sessions, on a D-Bus daemon of its own: the service a
// bulk read must not take secrets from. gnome-keyring always offers the encrypted session, so
// this one cannot be had for real. It answers on a thread of its own while the caller waits, and
// counts what it is asked.
class FakePlainSecretService
{
public:
    FakePlainSecretService();
    ~FakePlainSecretService();
    FakePlainSecretService(const FakePlainSecretService&) = delete;
    FakePlainSecretService& operator=(const FakePlainSecretService&) = delete;

    // Empty when the daemon or the service could not be started.
    std::string address() const { return m_address; }
    // The algorithms asked for in OpenSession, in order.
    std::vector<std::string> sessionsAsked() const;
    // How often a search or the secrets themselves were asked for.
    int searchesAndSecretsAsked() const;

private:
    QProcess m_daemon;
    std::string m_address;
    QThread m_thread;
    std::unique_ptr<PlainServiceObject> m_object;
};
