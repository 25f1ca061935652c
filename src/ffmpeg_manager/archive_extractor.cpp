#include "ffmpeg_manager/archive_extractor.h"

#include <archive.h>
#include <archive_entry.h>

#include "utils/helper.h"

#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

struct ReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
using ReadArchive = std::unique_ptr<archive, ReadDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteDeleter>;

// libarchive's own guards on top of the checks in place_entry: no "..",
// nothing written through a link on disk. Its check for absolute paths cannot
// be used because every member is placed under the absolute root; place_entry
// refuses absolute member paths itself.
constexpr int kExtractFlags =
    ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT;

// Both separators count: a backslash separates on Windows.
std::vector<std::string> split_components(const std::string& path)
{
    std::vector<std::string> parts(1);
    for (char c : path) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

bool looks_absolute(const std::string& path)
{
    if (path.empty())
        return false;
    if (path.front() == '/' || path.front() == '\\')
        return true;
    // "C:..." is absolute or drive-relative on Windows; never valid here.
    return path.size() >= 2 && path[1] == ':';
}

std::string error_text(archive* a, const std::string& fallback)
{
    const char* message = archive_error_string(a);
    return message ? message : fallback;
}

// Paths cross into libarchive natively: wide on Windows, bytes elsewhere.
#ifdef _WIN32
fs::path entry_path(const wchar_t* raw)
{
    return raw ? fs::path(raw) : fs::path();
}
void set_entry_pathname(archive_entry* entry, const fs::path& path)
{
    archive_entry_copy_pathname_w(entry, path.c_str());
}
void set_entry_hardlink(archive_entry* entry, const fs::path& path)
{
    archive_entry_copy_hardlink_w(entry, path.c_str());
}
fs::path entry_pathname(archive_entry* entry)
{
    return entry_path(archive_entry_pathname_w(entry));
}
fs::path entry_symlink(archive_entry* entry)
{
    return entry_path(archive_entry_symlink_w(entry));
}
fs::path entry_hardlink(archive_entry* entry)
{
    return entry_path(archive_entry_hardlink_w(entry));
}
int open_file(archive* reader, const fs::path& file)
{
    return archive_read_open_filename_w(reader, file.c_str(), 65536);
}
#else
fs::path entry_path(const char* raw)
{
    return raw ? fs::path(raw) : fs::path();
}
void set_entry_pathname(archive_entry* entry, const fs::path& path)
{
    archive_entry_copy_pathname(entry, path.c_str());
}
void set_entry_hardlink(archive_entry* entry, const fs::path& path)
{
    archive_entry_copy_hardlink(entry, path.c_str());
}
fs::path entry_pathname(archive_entry* entry)
{
    return entry_path(archive_entry_pathname(entry));
}
fs::path entry_symlink(archive_entry* entry)
{
    return entry_path(archive_entry_symlink(entry));
}
fs::path entry_hardlink(archive_entry* entry)
{
    return entry_path(archive_entry_hardlink(entry));
}
int open_file(archive* reader, const fs::path& file)
{
    return archive_read_open_filename(reader, file.c_str(), 65536);
}
#endif

ReadArchive open_reader(const fs::path& file)
{
    ReadArchive reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    if (open_file(reader.get(), file) != ARCHIVE_OK)
        throw ArchiveError("无法打开压缩包: " + error_text(reader.get(), file.string()));
    return reader;
}

WriteArchive open_writer()
{
    WriteArchive writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), kExtractFlags);
    archive_write_disk_set_standard_lookup(writer.get());
    return writer;
}

// Checks the member and points it (and a hard link's target) into `root`.
void place_entry(archive_entry* entry, const fs::path& root)
{
    const fs::path member = entry_pathname(entry);
    const std::string member_text = path_to_utf8(member);
    if (!is_safe_member_path(member_text))
        throw ArchiveError("压缩包成员路径不安全: " + member_text);
    if (const fs::path link = entry_symlink(entry); !link.empty()) {
        if (!is_safe_link_target(member_text, path_to_utf8(link)))
            throw ArchiveError("压缩包链接指向目录之外: " + member_text + " -> " + path_to_utf8(link));
    }
    if (const fs::path hard = entry_hardlink(entry); !hard.empty()) {
        if (!is_safe_member_path(path_to_utf8(hard)))
            throw ArchiveError("压缩包链接指向目录之外: " + member_text + " -> " + path_to_utf8(hard));
        set_entry_hardlink(entry, root / hard);
    }
    set_entry_pathname(entry, root / member);
}

void copy_data(archive* reader, archive* writer)
{
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return;
        if (status < ARCHIVE_WARN)
            throw ArchiveError("读取压缩包失败: " + error_text(reader, "data"));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            throw ArchiveError("写入文件失败: " + error_text(writer, "data"));
    }
}

} // namespace

bool is_safe_member_path(const std::string& member_path)
{
    if (member_path.empty() || looks_absolute(member_path))
        return false;
    for (const auto& part : split_components(member_path)) {
        if (part == ".." || part.find('\\') != std::string::npos)
            return false;
    }
    return true;
}

bool is_safe_link_target(const std::string& member_path, const std::string& target)
{
    if (target.empty() || looks_absolute(target))
        return false;
    const auto parts = split_components(member_path);
    int depth = 0; // of the folder holding the link
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (!parts[i].empty() && parts[i] != ".")
            ++depth;
    }
    // ".." only before every other component: after a name it could climb
    // out of a folder that is itself a link, which a lexical check cannot see.
    bool seen_name = false;
    for (const auto& part : split_components(target)) {
        if (part.empty() || part == ".")
            continue;
        if (part != "..") {
            seen_name = true;
            continue;
        }
        if (seen_name || --depth < 0)
            return false;
    }
    return true;
}

void extract_archive(const fs::path& archive_file, const fs::path& destination)
{
    // Without links in the root itself, the secure-symlink check only ever
    // meets what this archive created.
    const fs::path root = fs::canonical(destination);
    ReadArchive reader = open_reader(archive_file);
    WriteArchive writer = open_writer();
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            throw ArchiveError("读取压缩包失败: " + error_text(reader.get(), "header"));
        place_entry(entry, root);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            throw ArchiveError("解压失败: " + error_text(writer.get(), "header"));
        copy_data(reader.get(), writer.get());
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw ArchiveError("解压失败: " + error_text(writer.get(), "entry"));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw ArchiveError("解压失败: " + error_text(writer.get(), "close"));
}

} // namespace larkspan
