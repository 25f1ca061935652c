#pragma once
// A running task's claim on its temporary folder: a lock file beside the
// folder's contents, held for as long as this object lives. Another process
// (the window program, larkspan-dl) sees the folder as taken and leaves it
// alone; a lock left by a process that died is stale and may be taken over.
#include <QLockFile>

#include <filesystem>
#include <memory>

namespace larkspan {

class FolderLock {
public:
    // The lock file's name inside a claimed folder.
    static constexpr const char* LOCK_FILE_NAME = ".larkspan.lock";

    // Claims `folder` (created when missing). Check held(): false when
    // another living process holds it or the lock file cannot be made.
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return held_; }
    // Lets the folder go (before it is removed, say).
    void release();

    // True when a living process other than this one's claims hold it. A
    // folder without a lock file, or whose holder has died, is not held.
    static bool held_by_another(const std::filesystem::path& folder);

private:
    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
};

} // namespace larkspan
