#include "task_store/folder_lock.h"

#include "utils/helper.h"

#include <QCoreApplication>

#include <system_error>

namespace larkspan {

namespace {

std::unique_ptr<QLockFile> make_lock(const std::filesystem::path& folder)
{
    auto lock = std::make_unique<QLockFile>(QString::fromStdString(path_to_utf8(folder / FolderLock::LOCK_FILE_NAME)));
    // A download runs for hours: only a dead holder makes a lock stale, never its age.
    lock->setStaleLockTime(0);
    return lock;
}

} // namespace

FolderLock::FolderLock(const std::filesystem::path& folder) : lock_(make_lock(folder))
{
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    held_ = lock_->tryLock(0);
}

FolderLock::~FolderLock()
{
    release();
}

void FolderLock::release()
{
    if (held_) {
        lock_->unlock();
        held_ = false;
    }
}

bool FolderLock::held_by_another(const std::filesystem::path& folder)
{
    std::error_code ec;
    if (!std::filesystem::exists(folder / LOCK_FILE_NAME, ec)) {
        return false;
    }
    auto probe = make_lock(folder);
    if (probe->tryLock(0)) {
        probe->unlock();
        return false;
    }
    // Our own process's claims count as ours: QLockFile refuses a second
    // lock in the same process too, so ask who holds it.
    qint64 pid = 0;
    QString host;
    QString app;
    return !(probe->getLockInfo(&pid, &host, &app) && pid == QCoreApplication::applicationPid());
}

} // namespace larkspan
