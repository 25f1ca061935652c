#pragma once
// "Continue recording" into the same file: a recording made after an
// interruption is joined onto the end of the one kept before it, the new
// part starting where the kept one ends (the gap is told in the running
// log, not held as a pause in the file).
#include <filesystem>

namespace larkspan {

class FFmpegManager;

// Joins `addition` onto the end of `kept` in `work_dir` (on kept's disk),
// then replaces `kept` with the result once that is on the disk, and removes
// `addition`. False, with both files left as they were, when their streams
// differ (the addition then stays a file of its own) or the join fails.
bool append_recording(FFmpegManager& ffmpeg, const std::filesystem::path& kept, const std::filesystem::path& addition,
                      const std::filesystem::path& work_dir);

} // namespace larkspan
