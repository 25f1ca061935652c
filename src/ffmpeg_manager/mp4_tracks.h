#pragma once
// What the header of an MP4 that FFmpeg wrote says of its length and its
// tracks, and the one mark of a track that FFmpeg's MP4 writer does not take
// from the dispositions it is given: whether the track is enabled (what
// readers show as "default"; it enables the first track of each kind when
// none is marked).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

struct Mp4Track {
    std::string handler;      // "vide", "soun", "sbtl", "text", ...
    double end_seconds = 0.0; // where the track ends on the file's timeline (its edits included)
    bool enabled = false;
    std::uint64_t flags_at = 0; // file offset of the track header's flags
};

struct Mp4Layout {
    double duration_seconds = 0.0; // the movie header's: what the file's length reads as
    std::vector<Mp4Track> tracks;  // in the file's order
};

// Absent when the file has no readable movie header (not an MP4, or a
// fragmented one without a length).
std::optional<Mp4Layout> read_mp4_layout(const std::filesystem::path& file);

// Where the picture ends: its first picture track's end, else the file's length.
std::optional<double> mp4_picture_end(const std::filesystem::path& file);

// Sets or clears the enabled mark of the tracks `enabled` names (by index in
// the file's order; absent: as it is). False when the file cannot be read
// or written.
bool set_mp4_tracks_enabled(const std::filesystem::path& file, const std::vector<std::optional<bool>>& enabled);

} // namespace larkspan
