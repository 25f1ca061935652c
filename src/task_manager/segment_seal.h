#pragma once
// A finished segment made durable before the store calls it done: its bytes
// synced to disk and hashed, so that a later run trusts only a file that is
// still what was written.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace larkspan {

struct SegmentSeal {
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex
};

// Syncs the file (and its folder) to disk and hashes it; absent when it cannot be read.
std::optional<SegmentSeal> seal_segment(const std::filesystem::path& file);
// The file's size and hash as they are now; absent when it cannot be read.
std::optional<SegmentSeal> read_seal(const std::filesystem::path& file);

} // namespace larkspan
