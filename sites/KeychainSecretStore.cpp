#include "sites/KeychainSecretStore.h"

#include <QCoreApplication>
#include <QEventLoop>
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

bool KeychainSecretStore::write(const std::string& listPath, const std::string& entry, const std::string&,
                                const std::string& secret, std::string& error)
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(qtText(serviceName(listPath)));
    job->setKey(qtText(entry));
    // Binary keeps every byte of the password exactly, whatever its encoding.
    job->setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
    return run(std::move(job), error, nullptr);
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
        error = "The secret store cannot be used before the application has started.";
        return false;
    }
    if (unfinishedJobs > 0) {
        error = "The secret store did not answer.";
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
        error = "The secret store did not answer.";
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
            error = "The secret store failed.";
        return false;
    }
    if (data != nullptr) {
        const QByteArray bytes = static_cast<QKeychain::ReadPasswordJob&>(*job).binaryData();
        data->assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return true;
}
