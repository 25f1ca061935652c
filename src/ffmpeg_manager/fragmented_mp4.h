#pragma once
// A recording is written as a fragmented MP4: its header first, then one
// fragment (a "moof" box and its "mdat") after another. Cut off anywhere, by
// a full disk or a killed FFmpeg, it still plays up to its last whole
// fragment; this finds that point and cuts the file there.
#include <cstdint>
#include <filesystem>

namespace larkspan {

// Where the last whole fragment of `file` ends (0 when the file holds no
// header and fragment in whole).
std::uint64_t whole_fragments_end(const std::filesystem::path& file);

// Cuts `file` after its last whole fragment. True when it holds at least one
// fragment (it then plays); false leaves the file as it was.
bool trim_to_whole_fragments(const std::filesystem::path& file);

} // namespace larkspan
