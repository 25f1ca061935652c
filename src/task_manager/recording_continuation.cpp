#include "task_manager/recording_continuation.h"

#include "ffmpeg_manager/ffmpeg_manager.h"
#include "logger/logger.h"
#include "task_manager/durable_file.h"
#include "task_manager/run_join.h"
#include "utils/helper.h"

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace larkspan {

bool append_recording(FFmpegManager& ffmpeg, const fs::path& kept, const fs::path& addition, const fs::path& work_dir)
{
    const auto log = get_logger("RecordingContinuation");
    // A decoder must not see the codec or the picture size change mid-file.
    const auto before = probe_media_streams(ffmpeg.ffmpeg_path, kept);
    const auto after = probe_media_streams(ffmpeg.ffmpeg_path, addition);
    if (before.empty() || before != after) {
        log->warn("继续录制的内容与已保留的录制不一致，另存: {}", path_to_utf8(addition));
        return false;
    }
    std::error_code ec;
    fs::create_directories(work_dir, ec);
    const fs::path joined = work_dir / "continued.mp4";
    std::vector<JoinedRun> runs(2);
    runs[0].path = kept;
    runs[1].path = addition;
    try {
        join_runs(ffmpeg, runs, work_dir / "continued.txt", joined);
    } catch (const MergeFailure& e) {
        log->error("无法将继续录制的内容接在已保留的录制之后: {}", e.what());
        fs::remove(joined, ec);
        return false;
    }
    if (!sync_file(joined)) {
        fs::remove(joined, ec);
        return false;
    }
    fs::rename(joined, kept, ec);
    if (ec) {
        log->error("无法替换已保留的录制 {}: {}", path_to_utf8(kept), ec.message());
        fs::remove(joined, ec);
        return false;
    }
    sync_folder(kept.parent_path());
    fs::remove(addition, ec);
    fs::remove(work_dir / "continued.txt", ec);
    return true;
}

} // namespace larkspan
