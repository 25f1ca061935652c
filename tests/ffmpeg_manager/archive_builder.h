#pragma once
// Builds ZIP and tar.xz archives with arbitrary (also hostile) member names.
#include <filesystem>
#include <string>
#include <vector>

namespace larkspan::test {

struct ArchiveMember {
    std::string name;
    std::string content;
    int mode = 0644;
    std::string symlink_target; // non-empty: a symbolic link, content unused
    bool directory = false;
};

ArchiveMember file_member(std::string name, std::string content, int mode = 0644);
ArchiveMember dir_member(std::string name);
ArchiveMember link_member(std::string name, std::string target);

enum class ArchiveKind { Zip, TarXz };

void write_archive(const std::filesystem::path& file, ArchiveKind kind, const std::vector<ArchiveMember>& members);

std::string read_binary(const std::filesystem::path& file);

} // namespace larkspan::test
