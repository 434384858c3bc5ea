/*
 * Implements the secure store on qtkeychain. Each read, write or remove builds one job for the
 * service and key, runs it until its finished signal, then maps the job's error. A missing entry
 * reads as nothing and deletes without failing. Every other error becomes a SecureStoreException
 * carrying the job's message and code.
 */
#include "keychain_store.h"

#include "backend_exception.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>

namespace varazoz {

namespace {

struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

template<typename JobType>
std::unique_ptr<JobType, DeleteLater> makeJob(const QString &service, const QString &key)
{
    std::unique_ptr<JobType, DeleteLater> job(new JobType(service));
    // Auto-delete is off so the job outlives its finished signal for the error checks; the
    // DeleteLater owner removes it once the coroutine ends.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Starts the job and waits for it; the wait is set up before the start so that no finish can be missed.
QCoro::Task<> run(QKeychain::Job *job)
{
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await std::move(finished);
}

SecureStoreException storeFailure(const char *operation, const QString &key, const QKeychain::Job *job)
{
    // The message names the operation and key, never the value.
    return SecureStoreException(QStringLiteral("secure store: %1 \"%2\" failed: %3")
                                    .arg(QLatin1String(operation), key, job->errorString()),
        int(job->error()));
}

} // namespace

KeychainStore::KeychainStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(job.get());
    // EntryNotFound is checked before any other error, so a key that was never written reads as
    // nothing instead of failing.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw storeFailure("read", key, job.get());
    co_return job->textData();
}

QCoro::Task<> KeychainStore::write(QString key, QString value)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(value);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        throw storeFailure("write", key, job.get());
}

QCoro::Task<> KeychainStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(job.get());
    // Deleting an entry that is already absent counts as success.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw storeFailure("delete", key, job.get());
}

} // namespace varazoz
