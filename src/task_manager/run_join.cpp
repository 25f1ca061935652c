#include "task_manager/run_join.h"

#include "ffmpeg_manager/concat_file.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "ffmpeg_manager/mp4_tracks.h"
#include "i18n/i18n.h"
#include "utils/helper.h"

#include <fmt/format.h>

#include <fstream>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// A run after a hole is placed by its source time only when that is
// plausible: after the run before it ends, and not half a day later.
constexpr double PLACEMENT_SLACK_SECONDS = 1.0;
constexpr double LONGEST_HOLE_SECONDS = 12 * 3600.0;

} // namespace

std::string run_concat_list(std::vector<JoinedRun>& runs)
{
    // The concat demuxer starts each file where the one before it ends, or
    // at the duration given for that one: a hole keeps its length.
    std::string list;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        list += "file " + quote_concat_path(path_to_utf8(fs::absolute(runs[i].path))) + "\n";
        if (i + 1 == runs.size())
            break;
        JoinedRun& next = runs[i + 1];
        // Where the next run begins: the concat demuxer takes a file's length from its header.
        const auto layout = read_mp4_layout(runs[i].path);
        next.output_start = runs[i].output_start + (layout ? layout->duration_seconds : runs[i].seconds);
        if (next.boundary != RunBoundary::Gap || !next.source_start || !runs[i].source_start)
            continue;
        const double distance = *next.source_start - *runs[i].source_start;
        if (distance >= runs[i].seconds - PLACEMENT_SLACK_SECONDS && distance <= LONGEST_HOLE_SECONDS) {
            list += fmt::format("duration {:.6f}\n", distance);
            next.output_start = runs[i].output_start + distance;
        }
    }
    return list;
}

void join_runs(FFmpegManager& ffmpeg, std::vector<JoinedRun>& runs, const fs::path& list_file,
               const fs::path& output_file)
{
    const std::string list = run_concat_list(runs);
    std::ofstream out(list_file, std::ios::binary | std::ios::trunc);
    out << list;
    out.close();
    if (!out)
        throw MergeFailure(i18n()("merge_cause_unreadable", {{"name", path_to_utf8(list_file.filename())}}));
    ffmpeg.start_merge(output_file, MergeInput::concat_list(list_file))->finish();
}

} // namespace larkspan
