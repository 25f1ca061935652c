#include "task_manager/recording_recovery.h"

#include "downloader/segment_downloader.h"
#include "ffmpeg_manager/ffmpeg_manager.h"
#include "ffmpeg_manager/fragmented_mp4.h"
#include "ffmpeg_manager/mp4_tracks.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "task_manager/durable_file.h"
#include "task_manager/final_move.h"
#include "task_manager/output_claim.h"
#include "task_manager/recording_journal.h"
#include "task_manager/recording_text.h"
#include "task_manager/run_join.h"
#include "utils/helper.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// Sound and picture of one presentation begin within a few segments of each
// other; a larger distance comes from a start that was misread.
constexpr double PLAUSIBLE_OFFSET_SEGMENTS = 3.0;
constexpr double PLAUSIBLE_OFFSET_WITHOUT_TARGET = 30.0;
constexpr int MOST_NAME_ATTEMPTS = 100;

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("RecordingRecovery");
    return logger;
}

// A track's folder of runs and what it is called beside the output.
struct TrackRuns {
    fs::path folder;
    RecordingJournalData journal;
};

// The recording's media tracks in the order the end of a recording puts
// them: the one track alone, or the picture, then each sound track.
std::vector<TrackRuns> recorded_tracks(const fs::path& temp_dir)
{
    std::vector<fs::path> folders = {temp_dir / SegmentDownloader::MERGE_PARTS_DIR_NAME};
    const fs::path picture = fs::path(SegmentDownloader::VIDEO_TRACK_FILE_NAME).replace_extension(".parts");
    const fs::path sound = fs::path(SegmentDownloader::AUDIO_TRACK_FILE_NAME).replace_extension(".parts");
    folders.push_back(temp_dir / picture);
    folders.push_back(temp_dir / sound);
    // More sound tracks: "merged.tracks/sound.N.parts", in N's order.
    std::map<unsigned long, fs::path> more;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp_dir / "merged.tracks", ec)) {
        const std::string name = path_to_utf8(entry.path().filename());
        unsigned long n = 0;
        const auto [end, error] =
            std::from_chars(name.data() + std::min<std::size_t>(6, name.size()), name.data() + name.size(), n);
        if (name.starts_with("sound.") && error == std::errc() && std::string_view(end) == ".parts")
            more[n] = entry.path();
    }
    for (const auto& [n, folder] : more)
        folders.push_back(folder);
    std::vector<TrackRuns> tracks;
    for (const fs::path& folder : folders) {
        if (auto journal = RecordingJournal::read(folder))
            tracks.push_back({folder, std::move(*journal)});
    }
    return tracks;
}

// The runs of a track that play, each cut to its last whole fragment.
std::vector<JoinedRun> playable_runs(const TrackRuns& track)
{
    std::vector<JoinedRun> runs;
    for (const RecordedRun& run : track.journal.runs) {
        const fs::path file = track.folder / path_from_utf8(run.file);
        std::error_code ec;
        if (!fs::is_regular_file(file, ec))
            continue;
        // A plain run plays only once FFmpeg finished it.
        const bool plays = run.fragmented ? trim_to_whole_fragments(file) : read_mp4_layout(file).has_value();
        if (!plays) {
            log()->warn("录制片段无法播放，跳过: {}", path_to_utf8(file));
            continue;
        }
        runs.push_back({file, run.source_start, run.seconds, run.boundary});
    }
    return runs;
}

// The track's runs joined into `made`, as a plain MP4 where there is room;
// false when nothing of it plays.
bool join_track(FFmpegManager& ffmpeg, const TrackRuns& track, const fs::path& made, std::optional<double>& start)
{
    std::vector<JoinedRun> runs = playable_runs(track);
    if (runs.empty())
        return false;
    start = runs.front().source_start;
    std::error_code ec;
    if (runs.size() > 1) {
        try {
            join_runs(ffmpeg, runs, track.folder / "parts.txt", made);
            return true;
        } catch (const MergeFailure& e) {
            log()->error("无法连接录制片段，只保留第一段: {}", e.what());
            fs::remove(made, ec);
        }
    }
    try {
        ffmpeg.start_merge(made, MergeInput::single_file(runs.front().path))->finish();
        return true;
    } catch (const MergeFailure& e) {
        // No room for a plain copy: the fragmented run plays as well.
        log()->warn("无法将录制片段转为普通 MP4: {}", e.what());
        fs::remove(made, ec);
    }
    fs::copy_file(runs.front().path, made, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

double plausible_offset(const std::optional<double>& picture, const std::optional<double>& sound, double longest)
{
    if (!picture || !sound)
        return 0.0;
    const double difference = *sound - *picture;
    const double limit = longest > 0 ? PLAUSIBLE_OFFSET_SEGMENTS * longest : PLAUSIBLE_OFFSET_WITHOUT_TARGET;
    return std::abs(difference) > limit ? 0.0 : difference;
}

// Each track joined, then the tracks side by side: the file in `temp_dir`.
std::optional<fs::path> make_recording(FFmpegManager& ffmpeg, const fs::path& temp_dir,
                                       const std::vector<TrackRuns>& tracks)
{
    std::vector<fs::path> files;
    std::vector<std::optional<double>> starts;
    double longest = 0.0;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const fs::path made = temp_dir / fmt::format("recovered.track{}.mp4", t);
        std::optional<double> start;
        if (join_track(ffmpeg, tracks[t], made, start)) {
            files.push_back(made);
            starts.push_back(start);
            longest = std::max(longest, tracks[t].journal.longest_segment);
        }
    }
    if (files.size() <= 1)
        return files.empty() ? std::nullopt : std::optional(files.front());
    // The earliest track begins at 0; each other one keeps its distance.
    std::vector<double> differences = {0.0};
    for (std::size_t i = 1; i < files.size(); ++i)
        differences.push_back(plausible_offset(starts.front(), starts[i], longest));
    const double earliest = *std::min_element(differences.begin(), differences.end());
    std::vector<MergeInput::SoundTrack> sounds;
    for (std::size_t i = 1; i < files.size(); ++i)
        sounds.push_back({files[i], differences[i] - earliest});
    const fs::path together = temp_dir / "recovered.mp4";
    try {
        ffmpeg.start_merge(together, MergeInput::side_by_side(files.front(), -earliest, sounds, false))->finish();
        return together;
    } catch (const MergeFailure& e) {
        log()->error("无法合并恢复的画面与声音，只保留画面: {}", e.what());
        return files.front();
    }
}

// Puts `made` at a free name like `output_file`, claimed first so that no
// file there is replaced.
fs::path place(const fs::path& made, const fs::path& output_file, const fs::path& temp_dir)
{
    const fs::path folder = output_file.parent_path();
    fs::create_directories(folder);
    const std::string stem = path_to_utf8(output_file.stem());
    const std::string extension = path_to_utf8(output_file.extension());
    for (int attempt = 0; attempt < MOST_NAME_ATTEMPTS; ++attempt) {
        const fs::path candidate = folder / path_from_utf8(get_unique_filename(folder, stem, extension));
        if (!create_file_exclusively(candidate))
            continue;
        move_into_place(made, candidate, temp_dir);
        sync_folder(folder);
        return candidate;
    }
    throw fs::filesystem_error("no free name", output_file, std::make_error_code(std::errc::file_exists));
}

} // namespace

bool holds_recording(const fs::path& temp_dir)
{
    return !recorded_tracks(temp_dir).empty();
}

std::optional<RecoveredRecording> recover_recording(FFmpegManager& ffmpeg, const fs::path& temp_dir,
                                                    const fs::path& output_file)
{
    const std::vector<TrackRuns> tracks = recorded_tracks(temp_dir);
    if (tracks.empty())
        return std::nullopt;
    std::vector<fs::path> leftovers;
    try {
        const auto made = make_recording(ffmpeg, temp_dir, tracks);
        for (std::size_t t = 0; t < tracks.size(); ++t)
            leftovers.push_back(temp_dir / fmt::format("recovered.track{}.mp4", t));
        leftovers.push_back(temp_dir / "recovered.mp4");
        if (!made) {
            log()->warn("中断的录制没有可播放的内容: {}", path_to_utf8(temp_dir));
            return std::nullopt;
        }
        if (!sync_file(*made))
            throw fs::filesystem_error("cannot sync", *made, std::make_error_code(std::errc::io_error));
        RecoveredRecording recovered{place(*made, output_file, temp_dir), 0.0};
        if (const auto layout = read_mp4_layout(recovered.file))
            recovered.seconds = layout->duration_seconds;
        // The MP4 is on the disk: the runs are no longer needed.
        std::error_code ec;
        for (const TrackRuns& track : tracks)
            fs::remove_all(track.folder, ec);
        for (const fs::path& leftover : leftovers)
            fs::remove(leftover, ec);
        log()->info("已恢复中断的录制: {} ({:.3f} 秒)", path_to_utf8(recovered.file), recovered.seconds);
        return recovered;
    } catch (const std::exception& e) {
        log()->error("无法恢复中断的录制 {}: {}", path_to_utf8(temp_dir), e.what());
        return std::nullopt;
    }
}

std::string recording_interrupted_text(const RecoveredRecording& recording)
{
    return i18n()("recording_interrupted", {{"name", path_to_utf8(recording.file.filename())},
                                            {"length", recording_length_text(recording.seconds)}});
}

} // namespace larkspan
