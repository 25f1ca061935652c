#pragma once
// Checking a downloaded archive against the SHA-256 its provider publishes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

// Lower-case hex SHA-256 of a file, read in chunks. Throws std::runtime_error
// when the file cannot be read.
std::string sha256_file_hex(const std::filesystem::path& file);

// The digest for `archive_name` in a published digest file: either a bare hex
// digest, or sha256sum lines ("<hex>  <name>" / "<hex> *<name>"). A line
// naming the archive wins; otherwise a file holding exactly one digest gives
// that one. Absent when nothing fits. The result is lower-case.
std::optional<std::string> find_published_sha256(std::string_view digest_file_text, std::string_view archive_name);

} // namespace larkspan
