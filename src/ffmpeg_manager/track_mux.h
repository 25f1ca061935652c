#pragma once
// Adding subtitle tracks to a merged MP4, and naming its sound and subtitle
// tracks: the argument list of one FFmpeg run that copies the file.
#include "ffmpeg_manager/merge_session.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

struct TrackMetadata {
    std::optional<std::string> language; // a language tag as the playlist writes it ("en", "de-DE")
    std::string title;                   // e.g. the rendition's NAME; empty: none set
    bool is_default = false;
    bool forced = false;
};

struct SubtitleFile {
    std::filesystem::path srt; // UTF-8, its times on the merged file's timeline
    TrackMetadata metadata;
    // The same cues as plain WebVTT, what the MP4's track is made from
    // (FFmpeg's SRT reader drops text such as "<three>" as a tag); empty:
    // the SRT file.
    std::filesystem::path webvtt = {};
};

// Copies `merged` (its picture and its sound tracks, in order) to `output`
// and adds each SRT file as a mov_text track, in order. `audio[i]` names the
// merged file's i-th sound track. Languages go in as MP4 wants them (ISO
// 639-2: "en" -> "eng", "und" when unknown); titles as title and handler
// name (what players show of an MP4 track); the default and forced marks
// as dispositions. Every input keeps its own times, so the subtitles stay
// where they were put even when the merged file does not begin at 0.
// The same as the input of a merge session.
MergeInput track_mux_input(const std::filesystem::path& merged, const std::vector<TrackMetadata>& audio,
                           const std::vector<SubtitleFile>& subtitles);
// FFmpeg's MP4 writer enables the first track of a kind when none is marked
// default: after the mux, each subtitle track is enabled only when marked
// default, and so is each sound track when one of them is marked (a file
// whose sound is all disabled plays silent in some players). False when the
// file could not be changed.
bool apply_default_marks(const std::filesystem::path& output, const std::vector<TrackMetadata>& audio,
                         const std::vector<SubtitleFile>& subtitles);
std::vector<std::string> track_mux_arguments(const std::filesystem::path& merged,
                                             const std::vector<TrackMetadata>& audio,
                                             const std::vector<SubtitleFile>& subtitles,
                                             const std::filesystem::path& output);

} // namespace larkspan
