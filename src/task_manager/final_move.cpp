#include "task_manager/final_move.h"

#include "i18n/i18n.h"
#include "logger/logger.h"
#include "utils/helper.h"
#include "utils/system_error_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <system_error>
#include <vector>

namespace larkspan {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("FinalMove");
    return logger;
}

#ifndef _WIN32
[[noreturn]] void throw_errno(const char* what, const fs::path& path)
{
    throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // close() reports late write errors (a full disk on a network share).
    int release_and_close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_;
};

void write_all(int fd, const char* data, std::size_t size, const fs::path& path)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw_errno("cannot write", path);
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// The folder's entry for the renamed file is on the disk too.
void sync_folder(const fs::path& folder)
{
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}
#else
void sync_folder(const fs::path&)
{
}
#endif

fs::path partial_name(const fs::path& output_file)
{
    return output_file.parent_path() / path_from_utf8("." + path_to_utf8(output_file.filename()) + ".part");
}

// Where the complete video stays: a free name in keep_dir (the output's
// name, shortened to fit, else the merged file's own), or where it is when
// even that move fails.
fs::path keep(const fs::path& merged, const fs::path& output_file, const fs::path& keep_dir)
{
    std::error_code ec;
    fs::create_directories(keep_dir, ec);
    const std::string extension = path_to_utf8(output_file.extension());
    for (const std::string& stem : {fit_save_name(path_to_utf8(output_file.stem())), path_to_utf8(merged.stem())}) {
        const fs::path kept = keep_dir / path_from_utf8(get_unique_filename(keep_dir, stem, extension));
        fs::rename(merged, kept, ec);
        if (!ec)
            return kept;
    }
    return merged;
}

void remove_leftovers(const fs::path& partial, const fs::path& output_file)
{
    std::error_code ec;
    fs::remove(partial, ec);
    // The output's name may be held by an empty file (its claim): no name of
    // a video that is not there.
    if (fs::is_regular_file(output_file, ec) && fs::file_size(output_file, ec) == 0 && !ec)
        fs::remove(output_file, ec);
}

void copy_into_place(const fs::path& merged, const fs::path& output_file, const fs::path& partial,
                     const FinalMoveSteps& steps)
{
    log()->info("目标在另一文件系统，复制视频: {} -> {}", path_to_utf8(merged), path_to_utf8(output_file));
    std::error_code ec;
    fs::remove(partial, ec);
    steps.copy(merged, partial);
    steps.rename(partial, output_file);
    sync_folder(output_file.parent_path());
    fs::remove(merged, ec);
}

} // namespace

FinalMoveError::FinalMoveError(const std::string& text, fs::path kept)
    : std::runtime_error(text), kept_(std::move(kept))
{
}

#ifndef _WIN32
void copy_and_sync(const fs::path& from, const fs::path& to)
{
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        throw_errno("cannot open", from);
    Descriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (out.get() < 0)
        throw_errno("cannot create", to);
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw_errno("cannot read", from);
        if (got == 0)
            break;
        write_all(out.get(), buffer.data(), static_cast<std::size_t>(got), to);
    }
    if (::fsync(out.get()) != 0)
        throw_errno("cannot sync", to);
    if (out.release_and_close() != 0)
        throw_errno("cannot close", to);
}
#else
void copy_and_sync(const fs::path& from, const fs::path& to)
{
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    const HANDLE file =
        CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw fs::filesystem_error("cannot open", to,
                                   std::error_code(static_cast<int>(GetLastError()), std::system_category()));
    const BOOL flushed = FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!flushed)
        throw fs::filesystem_error("cannot flush", to,
                                   std::error_code(static_cast<int>(error), std::system_category()));
}
#endif

void move_into_place(const fs::path& merged, const fs::path& output_file, const fs::path& keep_dir,
                     const FinalMoveSteps& steps)
{
    const fs::path partial = partial_name(output_file);
    try {
        try {
            steps.rename(merged, output_file);
            return;
        } catch (const fs::filesystem_error& e) {
            if (e.code() != std::errc::cross_device_link)
                throw;
        }
        copy_into_place(merged, output_file, partial, steps);
    } catch (const std::exception& e) {
        remove_leftovers(partial, output_file);
        const fs::path kept = keep(merged, output_file, keep_dir);
        log()->error("无法写入 {}: {}，完整视频保留在 {}", path_to_utf8(output_file), e.what(), path_to_utf8(kept));
        throw FinalMoveError(
            i18n()("final_move_failed",
                   {{"output", path_to_utf8(output_file)}, {"error", exception_text(e)}, {"kept", path_to_utf8(kept)}}),
            kept);
    }
}

} // namespace larkspan
