#pragma once
// A recording that a crash, a kill or a power cut interrupted is made into a
// plain MP4 at the next start, from what its temporary folder holds: each
// track's runs (fragmented MP4s, each cut to its last whole fragment) and
// the journal beside them, joined as the end of a recording joins them, and
// a picture track and sound tracks made apart put side by side.
#include <filesystem>
#include <optional>
#include <string>

namespace larkspan {

class FFmpegManager;

struct RecoveredRecording {
    std::filesystem::path file;
    double seconds = 0.0; // media length
};

// Whether `temp_dir` holds a recording's journal: what recover_recording reads.
bool holds_recording(const std::filesystem::path& temp_dir);

// Makes the recording in `temp_dir` a plain MP4 at `output_file`, or at the
// next free name like it ("NAME (1).mp4"): never over a file that is there.
// Absent when nothing in the folder plays; no file is made then. The runs
// and their journals are removed once the MP4 is complete and on the disk
// (a second call finds nothing); the rest of the folder stays.
std::optional<RecoveredRecording> recover_recording(FFmpegManager& ffmpeg, const std::filesystem::path& temp_dir,
                                                    const std::filesystem::path& output_file);

// "Recording interrupted: kept NAME.mp4, 12 min 04 s", in the user's language.
std::string recording_interrupted_text(const RecoveredRecording& recording);

} // namespace larkspan
