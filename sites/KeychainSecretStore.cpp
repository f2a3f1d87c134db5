#include "sites/KeychainSecretStore.h"

#include "base/SecretWipe.h"
#include "base/Translation.h"
#include "sites/SecretServiceSearch.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMap>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <cstdio>
#include <vector>

namespace {

// QtKeychain runs its jobs one after another, process-wide. A job that outlived its timeout still
// blocks every later one, so while it is unfinished later calls fail at once instead of each
// waiting out the timeout again.
int unfinishedJobs = 0;

QString qtText(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// QtKeychain names every item it writes after its key and service, and offers no label of our
// own. On the Secret Service (gnome-keyring, KeePassXC ...) an item's label is a property of its
// own: find the item just written by the attributes QtKeychain gives it and set the label there.
// KWallet keeps no such items; nothing is found then and the entry keeps its name.
void labelItem(const QString& service, const QString& key, const QString& label, int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage search = QDBusMessage::createMethodCall(secrets, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(Attributes{{QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")},
                                             {QStringLiteral("user"), key},
                                             {QStringLiteral("server"), service}});
    const QDBusMessage found = bus.call(search, QDBus::Block, timeoutMs);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().isEmpty())
        return;
    // Locked items (the second list) cannot take a label; they have just been written, so there are none.
    for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(found.arguments().first())) {
        QDBusMessage set = QDBusMessage::createMethodCall(secrets, item.path(),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Set"));
        set << QStringLiteral("org.freedesktop.Secret.Item") << QStringLiteral("Label")
            << QVariant::fromValue(QDBusVariant(label));
        bus.call(set, QDBus::Block, timeoutMs);
    }
}

// Said once a run: the bulk read leaves a service without an encrypted session to QtKeychain.
void tellNoEncryptedSession()
{
    static bool told = false;
    if (told)
        return;
    told = true;
    const std::string text = translated("sites", "The secret store offers no encrypted session: the passwords are "
                                                 "read one by one.");
    std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace

KeychainSecretStore::KeychainSecretStore(std::chrono::milliseconds timeout) : m_timeout(timeout)
{
}

KeychainSecretStore::~KeychainSecretStore() = default;

std::string KeychainSecretStore::serviceName(const std::string& listPath)
{
    return "upormiva:" + listPath;
}

std::optional<std::string> KeychainSecretStore::read(const std::string& listPath, const std::string& entry, std::string& error)
{
    auto job = std::make_unique<QKeychain::ReadPasswordJob>(qtText(serviceName(listPath)));
    job->setKey(qtText(entry));
    std::string data;
    if (!run(std::move(job), error, &data))
        return std::nullopt;
    return data;
}

bool KeychainSecretStore::write(const std::string& listPath, const std::string& entry, const std::string& label,
                                const std::string& secret, std::string& error)
{
    const QString service = qtText(serviceName(listPath));
    auto job = std::make_unique<QKeychain::WritePasswordJob>(service);
    job->setKey(qtText(entry));
    // Binary keeps every byte of the password exactly, whatever its encoding.
    job->setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
    if (!run(std::move(job), error, nullptr))
        return false;
    // The password is stored; a label that cannot be set leaves only the entry's name to see.
    labelItem(service, qtText(entry), qtText(label), static_cast<int>(m_timeout.count()));
    return true;
}

std::optional<std::string> KeychainSecretStore::findByLabel(const std::string& label, std::string& error)
{
    error.clear();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (QCoreApplication::instance() == nullptr || !bus.isConnected())
        return std::string(); // nothing to search: as if nothing were found
    using Attributes = QMap<QString, QString>;
    qDBusRegisterMetaType<Attributes>();
    const int timeoutMs = static_cast<int>(m_timeout.count());
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    QDBusMessage search = QDBusMessage::createMethodCall(secrets, QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"),
                                                         QStringLiteral("SearchItems"));
    search << QVariant::fromValue(Attributes{{QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")}});
    const QDBusMessage found = bus.call(search, QDBus::Block, timeoutMs);
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().isEmpty())
        return std::string();
    const QString wanted = qtText(label);
    const auto property = [&](const QDBusObjectPath& item, const char* name) {
        QDBusMessage get = QDBusMessage::createMethodCall(secrets, item.path(), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << QStringLiteral("org.freedesktop.Secret.Item") << QString::fromLatin1(name);
        const QDBusMessage answer = bus.call(get, QDBus::Block, timeoutMs);
        return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
            ? qdbus_cast<QDBusVariant>(answer.arguments().first()).variant()
            : QVariant();
    };
    // Only unlocked items (the first list) show their labels; a locked keyring finds nothing.
    for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(found.arguments().first())) {
        if (property(item, "Label").toString() != wanted)
            continue;
        const QVariant value = property(item, "Attributes");
        const Attributes attributes = value.userType() == qMetaTypeId<QDBusArgument>()
            ? qdbus_cast<Attributes>(value.value<QDBusArgument>())
            : value.value<Attributes>();
        const QString service = attributes.value(QStringLiteral("server"));
        const QString key = attributes.value(QStringLiteral("user"));
        if (!service.startsWith(QStringLiteral("upormiva:")) || key.isEmpty())
            continue;
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(service);
        job->setKey(key);
        std::string data;
        if (!run(std::move(job), error, &data))
            return std::nullopt;
        if (!data.empty())
            return data;
    }
    return std::string();
}

bool KeychainSecretStore::remove(const std::string& listPath, const std::string& entry, std::string& error)
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(qtText(serviceName(listPath)));
    job->setKey(qtText(entry));
    return run(std::move(job), error, nullptr);
}

bool KeychainSecretStore::run(std::unique_ptr<QKeychain::Job> job, std::string& error, std::string* data)
{
    error.clear();
    if (QCoreApplication::instance() == nullptr) {
        error = translated("sites", "The secret store cannot be used before the application has started.");
        return false;
    }
    if (unfinishedJobs > 0) {
        error = translated("sites", "The secret store did not answer.");
        return false;
    }
    job->setAutoDelete(false);
    job->setInsecureFallback(false);

    QEventLoop loop;
    bool finished = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(m_timeout);
    job->start();
    // The user must not act on the windows while a save or load waits for the store.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        // The store still holds a callback into the job: deleting it now would leave that
        // dangling. It deletes itself when it ends; the application deletes it at the latest.
        QKeychain::Job* abandoned = job.release();
        ++unfinishedJobs;
        QObject::connect(abandoned, &QKeychain::Job::finished, [] { --unfinishedJobs; });
        abandoned->setParent(QCoreApplication::instance());
        abandoned->setAutoDelete(true);
        error = translated("sites", "The secret store did not answer.");
        return false;
    }

    switch (job->error()) {
    case QKeychain::NoError:
        break;
    case QKeychain::EntryNotFound:
        return true; // an absent entry reads as empty text and is already removed
    default:
        error = job->errorString().toLocal8Bit().toStdString();
        if (error.empty())
            error = translated("sites", "The secret store failed.");
        return false;
    }
    if (data != nullptr) {
        QByteArray bytes = static_cast<QKeychain::ReadPasswordJob&>(*job).binaryData();
        data->assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        wipeSecret(bytes);
    }
    return true;
}

std::optional<std::map<std::string, StoredSecret>> KeychainSecretStore::readAll(const std::string& listPath, std::string& error)
{
    error.clear();
    if (QCoreApplication::instance() == nullptr || unfinishedJobs > 0)
        return std::nullopt;
    std::vector<ServiceItem> items;
    switch (searchServiceItems(serviceName(listPath), m_timeout, items)) {
    case ServiceSearch::Found:
        break;
    case ServiceSearch::TimedOut:
        // A service that does not answer would keep each read of an entry waiting just as long.
        error = translated("sites", "The secret store did not answer.");
        return std::nullopt;
    case ServiceSearch::NoEncryptedSession:
        tellNoEncryptedSession();
        return std::nullopt;
    case ServiceSearch::Unavailable:
        return std::nullopt;
    }
    std::map<std::string, StoredSecret> entries;
    for (ServiceItem& item : items) {
        // QtKeychain keeps binary data, which is how every password is written, as base64.
        QByteArray bytes(item.secret.data(), static_cast<qsizetype>(item.secret.size()));
        if (item.type == "base64") {
            QByteArray decoded = QByteArray::fromBase64(bytes);
            wipeSecret(bytes);
            bytes = std::move(decoded);
        }
        if (!item.user.empty() && !entries.count(item.user))
            entries[item.user] = StoredSecret{std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                              item.label};
        wipeSecret(bytes);
        wipeSecret(item.secret);
    }
    return entries;
}
