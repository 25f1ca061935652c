#include "archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace larkspan::test {

namespace {

struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

void check(archive* a, int status)
{
    if (status < ARCHIVE_WARN)
        throw std::runtime_error(std::string("archive: ") + archive_error_string(a));
}

} // namespace

ArchiveMember file_member(std::string name, std::string content, int mode)
{
    ArchiveMember member;
    member.name = std::move(name);
    member.content = std::move(content);
    member.mode = mode;
    return member;
}

ArchiveMember dir_member(std::string name)
{
    ArchiveMember member;
    member.name = std::move(name);
    member.directory = true;
    return member;
}

ArchiveMember link_member(std::string name, std::string target)
{
    ArchiveMember member;
    member.name = std::move(name);
    member.symlink_target = std::move(target);
    return member;
}

void write_archive(const std::filesystem::path& file, ArchiveKind kind, const std::vector<ArchiveMember>& members)
{
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
    if (kind == ArchiveKind::Zip) {
        check(writer.get(), archive_write_set_format_zip(writer.get()));
    } else {
        check(writer.get(), archive_write_set_format_pax_restricted(writer.get()));
        check(writer.get(), archive_write_add_filter_xz(writer.get()));
    }
    check(writer.get(), archive_write_open_filename(writer.get(), file.c_str()));
    for (const auto& member : members) {
        std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), member.name.c_str());
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        if (member.directory) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            archive_entry_set_perm(entry.get(), 0755);
        } else if (!member.symlink_target.empty()) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), member.symlink_target.c_str());
            archive_entry_set_perm(entry.get(), 0777);
        } else {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_perm(entry.get(), member.mode);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
        }
        check(writer.get(), archive_write_header(writer.get(), entry.get()));
        if (!member.directory && member.symlink_target.empty() && !member.content.empty())
            archive_write_data(writer.get(), member.content.data(), member.content.size());
    }
    check(writer.get(), archive_write_close(writer.get()));
}

std::string read_binary(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace larkspan::test
