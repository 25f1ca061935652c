#pragma once
// Bytes that must outlive a power cut: a file's data handed to the disk, a
// folder's entries with it, and a small file replaced whole or not at all.
#include <filesystem>
#include <string_view>

namespace larkspan {

// Has the file's written bytes on the disk. False when it cannot be opened or synced.
bool sync_file(const std::filesystem::path& file);

// Has the folder's entries (files created, renamed or removed) on the disk.
void sync_folder(const std::filesystem::path& folder);

// Writes `text` to a temporary file beside `file`, syncs it, renames it over
// `file` and syncs the folder: a reader finds the old text or the new one,
// never a mix. False (nothing replaced) when any step fails.
bool write_file_atomically(const std::filesystem::path& file, std::string_view text);

} // namespace larkspan
