#pragma once
#include <filesystem>

namespace larkspan {

// Creates an empty file at `path` only if nothing exists there, atomically
// (no other creator can win the same name). False when something exists or
// the file cannot be made.
bool create_file_exclusively(const std::filesystem::path& path);

} // namespace larkspan
