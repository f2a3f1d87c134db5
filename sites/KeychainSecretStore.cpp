#include "sites/KeychainSecretStore.h"

#include "base/SecretWipe.h"
#include "base/Translation.h"
#include "sites/SecretSessionCipher.h"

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

// A secret as the Secret Service hands it over: (session, parameters, value, content type).
struct ServiceSecret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ServiceSecret& secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ServiceSecret& secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ServiceSecret)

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
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (QCoreApplication::instance() == nullptr || !bus.isConnected() || unfinishedJobs > 0)
        return std::nullopt;
    using Attributes = QMap<QString, QString>;
    using Secrets = QMap<QDBusObjectPath, ServiceSecret>;
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<ServiceSecret>();
    qDBusRegisterMetaType<Secrets>();
    const int timeoutMs = static_cast<int>(m_timeout.count());
    const QString secrets = QStringLiteral("org.freedesktop.secrets");
    const QString servicePath = QStringLiteral("/org/freedesktop/secrets");
    const QString serviceInterface = QStringLiteral("org.freedesktop.Secret.Service");
    const auto call = [&](QDBusMessage message) { return bus.call(message, QDBus::Block, timeoutMs); };

    // QtKeychain's items: its schema, the entry as "user" and the list's service as "server".
    QDBusMessage search = QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface, QStringLiteral("SearchItems"));
    search << QVariant::fromValue(Attributes{{QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")},
                                             {QStringLiteral("server"), qtText(serviceName(listPath))}});
    const QDBusMessage found = call(search);
    if (found.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply")) {
        // A bus that does not answer would keep each read of an entry waiting just as long.
        error = translated("sites", "The secret store did not answer.");
        return std::nullopt;
    }
    if (found.type() != QDBusMessage::ReplyMessage || found.arguments().size() != 2)
        return std::nullopt;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(0));
    // A locked item is left to QtKeychain, which asks the keyring to unlock it.
    if (!qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1)).isEmpty())
        return std::nullopt;
    std::map<std::string, StoredSecret> entries;
    if (unlocked.isEmpty())
        return entries;

    // An encrypted session, as libsecret opens for QtKeychain: the secrets never cross the bus in
    // the clear. A service that refuses it leaves the entries to QtKeychain, one by one; never a
    // plain session.
    SecretSessionCipher cipher;
    if (cipher.publicKey().isEmpty())
        return std::nullopt;
    QDBusMessage open = QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface, QStringLiteral("OpenSession"));
    open << QString::fromLatin1(SecretSessionCipher::algorithm) << QVariant::fromValue(QDBusVariant(cipher.publicKey()));
    const QDBusMessage opened = call(open);
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return std::nullopt;
    const QDBusObjectPath session = qdbus_cast<QDBusObjectPath>(opened.arguments().at(1));
    const auto closeSession = [&] {
        call(QDBusMessage::createMethodCall(secrets, session.path(), QStringLiteral("org.freedesktop.Secret.Session"),
                                            QStringLiteral("Close")));
    };
    if (!cipher.agree(qdbus_cast<QDBusVariant>(opened.arguments().at(0)).variant().toByteArray())) {
        closeSession();
        return std::nullopt;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(secrets, servicePath, serviceInterface, QStringLiteral("GetSecrets"));
    get << QVariant::fromValue(unlocked) << QVariant::fromValue(session);
    const QDBusMessage got = call(get);
    closeSession();
    if (got.type() != QDBusMessage::ReplyMessage || got.arguments().isEmpty())
        return std::nullopt;
    Secrets values = qdbus_cast<Secrets>(got.arguments().first());

    std::optional<std::map<std::string, StoredSecret>> answer = std::move(entries);
    // Given up half way: the passwords taken so far go too, wiped.
    const auto dropAnswer = [&answer] {
        for (auto& [entry, stored] : *answer)
            wipeSecret(stored.secret);
        answer.reset();
    };
    for (const QDBusObjectPath& item : unlocked) {
        QDBusMessage propertiesOf = QDBusMessage::createMethodCall(secrets, item.path(),
                                                                   QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                   QStringLiteral("GetAll"));
        propertiesOf << QStringLiteral("org.freedesktop.Secret.Item");
        const QDBusMessage reply = call(propertiesOf);
        const auto value = values.find(item);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() || value == values.end()) {
            dropAnswer();
            break;
        }
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().first());
        const QVariant attributesValue = properties.value(QStringLiteral("Attributes"));
        const Attributes attributes = attributesValue.userType() == qMetaTypeId<QDBusArgument>()
            ? qdbus_cast<Attributes>(attributesValue.value<QDBusArgument>())
            : attributesValue.value<Attributes>();
        const QString key = attributes.value(QStringLiteral("user"));
        std::optional<QByteArray> decrypted = cipher.decrypt(value->parameters, value->value);
        if (!decrypted) {
            dropAnswer();
            break;
        }
        // QtKeychain keeps binary data, which is how every password is written, as base64.
        QByteArray bytes = attributes.value(QStringLiteral("type")) == QStringLiteral("base64")
            ? QByteArray::fromBase64(*decrypted)
            : *decrypted;
        wipeSecret(*decrypted);
        if (!key.isEmpty() && !answer->count(key.toLocal8Bit().toStdString()))
            (*answer)[key.toLocal8Bit().toStdString()] =
                StoredSecret{std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                             properties.value(QStringLiteral("Label")).toString().toLocal8Bit().toStdString()};
        wipeSecret(bytes);
    }
    for (ServiceSecret& secret : values)
        wipeSecret(secret.value);
    return answer;
}
