#include "secrets/secret_vault.h"

#include "logger/logger.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace larkspan {

namespace {

// Runs a job to its end or to the time-out. A job that times out deletes
// itself whenever it finishes.
bool finish(QKeychain::Job* job, std::chrono::milliseconds timeout)
{
    bool finished = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!finished) {
        loop.exec();
    }
    return finished;
}

// One job of the system's store; one still running when we stop waiting
// deletes itself whenever it ends.
template <typename JobType>
class JobRun {
public:
    explicit JobRun(const std::string& service) : job_(new JobType(QString::fromStdString(service)))
    {
        job_->setAutoDelete(false);
        job_->setInsecureFallback(false);
    }
    ~JobRun()
    {
        if (finished_) {
            delete job_;
        } else {
            job_->setAutoDelete(true);
        }
    }
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;

    JobType* operator->() const { return job_; }
    bool run(std::chrono::milliseconds timeout) { return finished_ = finish(job_, timeout); }

private:
    JobType* job_;
    bool finished_ = false;
};

} // namespace

SecretVault::SecretVault(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout)
{
}

bool SecretVault::store(const std::string& key, const std::string& secret)
{
    std::lock_guard lock(mutex_);
    run_only_[key] = secret;
    if (system_available_ && write(key, secret) == Outcome::Done) {
        run_only_.erase(key);
        return true;
    }
    return false;
}

std::optional<std::string> SecretVault::load(const std::string& key)
{
    std::lock_guard lock(mutex_);
    if (auto kept = run_only_.find(key); kept != run_only_.end()) {
        return kept->second;
    }
    std::string secret;
    if (system_available_ && read(key, secret) == Outcome::Done) {
        return secret;
    }
    return std::nullopt;
}

void SecretVault::remove(const std::string& key)
{
    std::lock_guard lock(mutex_);
    run_only_.erase(key);
    if (system_available_) {
        erase(key);
    }
}

bool SecretVault::system_store_available() const
{
    std::lock_guard lock(mutex_);
    return system_available_;
}

SecretVault::Outcome SecretVault::write(const std::string& key, const std::string& secret)
{
    JobRun<QKeychain::WritePasswordJob> job(service_);
    job->setKey(QString::fromStdString(key));
    job->setBinaryData(QByteArray::fromStdString(secret));
    if (!job.run(timeout_)) {
        give_up("no answer");
        return Outcome::Unavailable;
    }
    if (job->error() != QKeychain::NoError) {
        give_up(job->errorString().toStdString());
        return Outcome::Unavailable;
    }
    return Outcome::Done;
}

SecretVault::Outcome SecretVault::read(const std::string& key, std::string& secret)
{
    JobRun<QKeychain::ReadPasswordJob> job(service_);
    job->setKey(QString::fromStdString(key));
    if (!job.run(timeout_)) {
        give_up("no answer");
        return Outcome::Unavailable;
    }
    if (job->error() == QKeychain::EntryNotFound) {
        return Outcome::NotFound;
    }
    if (job->error() != QKeychain::NoError) {
        give_up(job->errorString().toStdString());
        return Outcome::Unavailable;
    }
    secret = job->binaryData().toStdString();
    return Outcome::Done;
}

SecretVault::Outcome SecretVault::erase(const std::string& key)
{
    JobRun<QKeychain::DeletePasswordJob> job(service_);
    job->setKey(QString::fromStdString(key));
    if (!job.run(timeout_)) {
        give_up("no answer");
        return Outcome::Unavailable;
    }
    return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound ? Outcome::Done
                                                                                          : Outcome::NotFound;
}

void SecretVault::give_up(const std::string& why)
{
    if (system_available_) {
        // Never the secret itself: only why the store failed.
        get_logger("SecretVault")->warn("系统密钥库不可用, 机密只保存到本次运行结束: {}", why);
    }
    system_available_ = false;
}

} // namespace larkspan
