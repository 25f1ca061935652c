#pragma once
// Joins a track's runs into one MP4 with the concat demuxer: a run after a
// discontinuity starts where the one before it ends (an MP4 knows its exact
// length); a run after a hole keeps the distance it had in the source, so
// the picture and the sound of two tracks merged apart stay together. The
// end of a recording and its recovery after a crash join the same way.
#include "task_manager/download_plan.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

class FFmpegManager;

struct JoinedRun {
    std::filesystem::path path;
    std::optional<double> source_start;
    double seconds = 0.0; // media fed into it: its length when its header has none
    RunBoundary boundary = RunBoundary::Discontinuity;
    double output_start = 0.0; // where it begins in the output; set by the join
};

// The concat list that joins `runs` in order; sets each run's output_start.
std::string run_concat_list(std::vector<JoinedRun>& runs);

// Writes the list as `list_file` and joins the runs into `output_file`.
// Throws MergeFailure.
void join_runs(FFmpegManager& ffmpeg, std::vector<JoinedRun>& runs, const std::filesystem::path& list_file,
               const std::filesystem::path& output_file);

} // namespace larkspan
