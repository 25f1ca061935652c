#pragma once
// Unpacks a ZIP or tar.xz (anything libarchive reads) into one folder and
// nowhere else.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace larkspan {

class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True when a member path (as stored in an archive, '/'-separated) is
// relative and has no ".." component.
bool is_safe_member_path(const std::string& member_path);

// True when a symbolic link stored at `member_path` with this target stays
// inside the extraction folder: a relative target whose ".." components all
// come first and climb no higher than the link's own folder.
bool is_safe_link_target(const std::string& member_path, const std::string& target);

// Extracts every member of `archive` into `destination`, keeping relative
// paths, permission bits and times. Throws ArchiveError for an unreadable
// archive and for any member that would land outside `destination` (absolute
// path, ".." component, link leading out); extraction stops there.
void extract_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);

} // namespace larkspan
