// Tracks: what the presentation chose becomes the run's tracks (picture,
// sound, subtitles); once merged, the sound tracks are named and the
// subtitle tracks added, and the subtitles saved beside the MP4 when asked.
#include "task_manager/task_run.h"

#include "ffmpeg_manager/ffmpeg_manager.h"
#include "ffmpeg_manager/mp4_tracks.h"
#include "logger/logger.h"
#include "m3u8_handler/subtitle_track.h"
#include "m3u8_handler/webvtt.h"
#include "task_manager/download_task_manager.h"
#include "task_manager/output_claim.h"
#include "utils/helper.h"
#include "utils/language_tag.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// Extra sound tracks and subtitles live here, apart from the segments.
constexpr const char* TRACKS_DIR_NAME = "merged.tracks";

TrackMetadata sound_metadata(const AudioRendition& rendition)
{
    return {rendition.language, rendition.name, rendition.is_default, false};
}

// "Name.en.srt": the language, else the track's number, tells files apart;
// a second track of one language, or a name taken, gets "Name.en.2.srt".
std::string srt_name(const std::string& base, const TrackMetadata& metadata, std::size_t index, int attempt)
{
    const std::string tag = metadata.language ? *metadata.language : fmt::format("{}", index + 1);
    const std::string counted = attempt > 1 ? fmt::format("{}.{}", tag, attempt) : tag;
    return sanitize_filename(base + "." + counted) + ".srt";
}

bool has_brace(const WebVttCue& cue)
{
    return cue.text.find_first_of("{}") != std::string::npos;
}

void write_text(const fs::path& file, const std::string& text, const std::string& track_title)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        throw std::runtime_error(i18n()("subtitles_write_failed", {{"name", track_title}}));
}

// Names tried for one file before giving up.
constexpr int MOST_NAME_ATTEMPTS = 100;

} // namespace

void TaskRun::name_tracks(const Presentation& presentation)
{
    if (!presentation.variant_label.empty())
        line("quality_line", {{"label", presentation.variant_label}});
    auto sound_line = [this](const AudioRendition& rendition) {
        if (rendition.language)
            line("audio_rendition",
                 {{"name", larkspan::track_label(rendition.name, *rendition.language, i18n().language())},
                  {"language", std::string(*rendition.language)}});
        else
            line("audio_rendition_no_language", {{"name", rendition.name}});
    };
    if (presentation.audio_rendition)
        sound_line(*presentation.audio_rendition);
    for (const ExtraAudio& extra : presentation.more_audio)
        sound_line(extra.rendition);
    for (const SubtitleRendition& subtitles : presentation.subtitles) {
        if (subtitles.language)
            line("subtitle_track",
                 {{"name", larkspan::track_label(subtitles.name, *subtitles.language, i18n().language())},
                  {"language", std::string(*subtitles.language)}});
        else
            line("subtitle_track_no_language", {{"name", subtitles.name}});
    }
}

void TaskRun::add_tracks(Presentation presentation)
{
    auto add = [this](Track::Kind kind, MediaPlaylist playlist, TrackMetadata metadata) {
        Track track;
        track.kind = kind;
        track.playlist = std::move(playlist);
        track.metadata = std::move(metadata);
        tracks_.push_back(std::move(track));
    };
    add(Track::Kind::Picture, std::move(presentation.video), {});
    if (presentation.audio_rendition) {
        const TrackMetadata metadata = sound_metadata(*presentation.audio_rendition);
        if (presentation.audio)
            add(Track::Kind::Sound, std::move(*presentation.audio), metadata);
        else {
            own_sound_.push_back(metadata);
            own_sound_first_ = true;
        }
    }
    for (ExtraAudio& extra : presentation.more_audio) {
        if (extra.playlist)
            add(Track::Kind::Sound, std::move(*extra.playlist), sound_metadata(extra.rendition));
        else
            own_sound_.push_back(sound_metadata(extra.rendition));
    }
    for (SubtitleRendition& subtitles : presentation.subtitles) {
        add(Track::Kind::Subtitles, std::move(subtitles.playlist),
            {subtitles.language, subtitles.name, subtitles.is_default, subtitles.forced});
    }
}

std::unique_ptr<MergeFeed> TaskRun::make_feed(std::size_t track_index, const std::vector<FeedItem>& items)
{
    const auto media_tracks = static_cast<std::size_t>(
        std::count_if(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.kind != Track::Kind::Subtitles; }));
    fs::path file;
    if (media_tracks == 1)
        file = temp_dir() / SegmentDownloader::MERGED_FILE_NAME;
    else if (track_index == 0)
        file = temp_dir() / SegmentDownloader::VIDEO_TRACK_FILE_NAME;
    else if (track_index == 1)
        file = temp_dir() / SegmentDownloader::AUDIO_TRACK_FILE_NAME;
    else {
        fs::create_directories(temp_dir() / TRACKS_DIR_NAME);
        file = temp_dir() / TRACKS_DIR_NAME / fmt::format("sound.{}.mp4", track_index);
    }
    MergeFeedOptions options;
    options.open_ended = live_;
    options.keep_partial = live_;
    options.keep_segments = durable();
    options.on_failure = [signal = signal_] { signal->poke(); };
    return std::make_unique<MergeFeed>(manager_.ffmpeg_manager, file, items, options);
}

bool TaskRun::has_track_details() const
{
    return !own_sound_.empty() ||
           std::any_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.kind != Track::Kind::Picture; });
}

SubtitleTimeline TaskRun::subtitle_timeline(const fs::path& merged) const
{
    SubtitleTimeline timeline;
    if (const auto& feed = tracks_.front().feed) {
        for (const MergeFeed::RunPlace& run : feed->runs()) {
            timeline.runs.push_back({run.discontinuity_sequence, mpegts_time(run.source_start.value_or(0.0)),
                                     std::llround((run.output_start + picture_offset_) * 1000.0)});
        }
    }
    // A cue after the picture would lengthen the file.
    if (const auto end = mp4_picture_end(merged))
        timeline.end_ms = std::llround(*end * 1000.0);
    return timeline;
}

std::vector<SubtitleFile> TaskRun::write_subtitles(const SubtitleTimeline& timeline)
{
    std::vector<SubtitleFile> files;
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        const Track& track = tracks_[t];
        if (track.kind != Track::Kind::Subtitles)
            continue;
        std::vector<SubtitleSegment> segments;
        // Complete: the downloads have ended.
        const SegmentFileList& segment_files = task_->segment_files;
        for (const auto& [position, index] : track.cue_files) {
            const std::uint64_t run = position < track.cue_runs.size() ? track.cue_runs[position] : 0;
            const std::optional<std::string> text =
                index < segment_files.size() ? read_file_bytes(segment_files[index]) : std::nullopt;
            segments.push_back({parse_webvtt(text.value_or("")), run});
        }
        const auto cues = join_subtitle_segments(segments, timeline);
        const fs::path dir = temp_dir() / TRACKS_DIR_NAME;
        SubtitleFile subtitle{dir / fmt::format("subtitles.{}.srt", t), track.metadata};
        fs::create_directories(dir);
        write_text(subtitle.srt, format_srt(cues), track.metadata.title);
        // FFmpeg's WebVTT reader keeps "<" text as it is, but marks a brace
        // with a backslash the MP4 then shows; its SRT reader keeps braces.
        if (std::none_of(cues.begin(), cues.end(), has_brace)) {
            subtitle.webvtt = dir / fmt::format("subtitles.{}.vtt", t);
            write_text(subtitle.webvtt, format_plain_webvtt(cues), track.metadata.title);
        }
        files.push_back(std::move(subtitle));
    }
    return files;
}

void TaskRun::mux_tracks()
{
    if (!has_track_details())
        return;
    const fs::path merged = temp_dir() / SegmentDownloader::MERGED_FILE_NAME;
    srt_files_ = write_subtitles(subtitle_timeline(merged));
    std::vector<TrackMetadata> sounds;
    if (own_sound_first_)
        sounds = own_sound_;
    for (const Track& track : tracks_) {
        if (track.kind == Track::Kind::Sound)
            sounds.push_back(track.metadata);
    }
    if (!own_sound_first_)
        sounds.insert(sounds.end(), own_sound_.begin(), own_sound_.end());
    // A variant said to carry sound may not: only the sounds there are get names.
    const auto streams = probe_media_streams(manager_.ffmpeg_manager->ffmpeg_path, merged);
    const auto present = static_cast<std::size_t>(
        std::count_if(streams.begin(), streams.end(), [](const std::string& s) { return s.starts_with("Audio"); }));
    if (!streams.empty() && sounds.size() > present)
        sounds.resize(present);
    const fs::path tracked = temp_dir() / TRACKS_DIR_NAME / "tracked.mp4";
    fs::create_directories(tracked.parent_path());
    auto session = manager_.ffmpeg_manager->start_merge(tracked, track_mux_input(merged, sounds, srt_files_));
    session->finish([this](int tick) { merge_heartbeat(tick); });
    if (!apply_default_marks(tracked, sounds, srt_files_))
        log_->warn("任务 {} 无法设置轨道的默认标记", task_name_);
    fs::rename(tracked, merged);
}

void TaskRun::save_subtitle_files(const fs::path& output)
{
    if (!save_srt_)
        return;
    const std::string base = path_to_utf8(output.stem());
    for (std::size_t i = 0; i < srt_files_.size(); ++i) {
        // A name is claimed before it is written: a file this download did not make is never replaced.
        fs::path target;
        for (int attempt = 1; attempt <= MOST_NAME_ATTEMPTS && target.empty(); ++attempt) {
            const fs::path candidate =
                output.parent_path() / path_from_utf8(srt_name(base, srt_files_[i].metadata, i, attempt));
            if (create_file_exclusively(candidate))
                target = candidate;
        }
        std::error_code ec;
        if (!target.empty())
            fs::copy_file(srt_files_[i].srt, target, fs::copy_options::overwrite_existing, ec);
        const std::string shown = path_to_utf8(
            (target.empty() ? output.parent_path() / srt_name(base, srt_files_[i].metadata, i, 1) : target).filename());
        if (target.empty() || ec) {
            log_->warn("保存字幕文件失败: {} ({})", shown, target.empty() ? "名称均已被占用" : ec.message());
            if (!target.empty())
                fs::remove(target, ec);
            line("subtitles_save_failed", {{"name", shown}});
        } else {
            line("subtitles_saved", {{"name", shown}});
        }
    }
}

} // namespace larkspan
