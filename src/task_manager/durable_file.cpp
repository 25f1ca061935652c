#include "task_manager/durable_file.h"

#include "utils/helper.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace larkspan {

#ifndef _WIN32
bool sync_file(const fs::path& file)
{
    // fsync through any descriptor hands the file's dirty pages to the disk.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

void sync_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
#else
bool sync_file(const fs::path& file)
{
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool synced = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return synced;
}

void sync_folder(const fs::path&)
{
    // NTFS journals the folder's entries; there is no handle to flush.
}
#endif

bool write_file_atomically(const fs::path& file, std::string_view text)
{
    const fs::path temporary = file.parent_path() / path_from_utf8("." + path_to_utf8(file.filename()) + ".new");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    if (!sync_file(temporary)) {
        fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    sync_folder(file.parent_path());
    return true;
}

} // namespace larkspan
