// Tracks: what the presentation chose becomes the run's tracks (picture,
// sound, subtitles); once merged, the sound tracks are named and the
// subtitle tracks added, and the subtitles saved beside the MP4 when asked.
#include "task_manager/task_run.h"

#include "ffmpeg_manager/ffmpeg_manager.h"
#include "logger/logger.h"
#include "m3u8_handler/subtitle_track.h"
#include "m3u8_handler/webvtt.h"
#include "task_manager/download_task_manager.h"
#include "utils/helper.h"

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

// "Name.en.srt": the language, else the track's number, tells files apart.
std::string srt_name(const std::string& base, const TrackMetadata& metadata, std::size_t index)
{
    const std::string tag = metadata.language ? *metadata.language : fmt::format("{}", index + 1);
    return sanitize_filename(base + "." + tag) + ".srt";
}

} // namespace

void TaskRun::name_tracks(const Presentation& presentation)
{
    if (!presentation.variant_label.empty())
        line("quality_line", {{"label", presentation.variant_label}});
    auto sound_line = [this](const AudioRendition& rendition) {
        if (rendition.language)
            line("audio_rendition", {{"name", rendition.name}, {"language", *rendition.language}});
        else
            line("audio_rendition_no_language", {{"name", rendition.name}});
    };
    if (presentation.audio_rendition)
        sound_line(*presentation.audio_rendition);
    for (const ExtraAudio& extra : presentation.more_audio)
        sound_line(extra.rendition);
    for (const SubtitleRendition& subtitles : presentation.subtitles) {
        if (subtitles.language)
            line("subtitle_track", {{"name", subtitles.name}, {"language", *subtitles.language}});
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
    options.on_failure = [signal = signal_] { signal->poke(); };
    return std::make_unique<MergeFeed>(manager_.ffmpeg_manager, file, items, options);
}

bool TaskRun::has_track_details() const
{
    return !own_sound_.empty() ||
           std::any_of(tracks_.begin(), tracks_.end(), [](const Track& t) { return t.kind != Track::Kind::Picture; });
}

std::vector<SubtitleFile> TaskRun::write_subtitles(double origin_seconds)
{
    const auto origin = static_cast<std::uint64_t>(std::llround(std::max(0.0, origin_seconds) * MPEGTS_CLOCK));
    std::vector<SubtitleFile> files;
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        const Track& track = tracks_[t];
        if (track.kind != Track::Kind::Subtitles)
            continue;
        std::vector<WebVttSegment> segments;
        for (const auto& [position, file] : track.cue_files)
            segments.push_back(parse_webvtt(read_file_bytes(file).value_or("")));
        SubtitleFile subtitle{temp_dir() / TRACKS_DIR_NAME / fmt::format("subtitles.{}.srt", t), track.metadata};
        fs::create_directories(subtitle.srt.parent_path());
        std::ofstream out(subtitle.srt, std::ios::binary | std::ios::trunc);
        out << format_srt(join_subtitle_segments(segments, origin));
        if (!out.flush())
            throw std::runtime_error(i18n()("subtitles_write_failed", {{"name", track.metadata.title}}));
        files.push_back(std::move(subtitle));
    }
    return files;
}

void TaskRun::mux_tracks()
{
    if (!has_track_details())
        return;
    // The merged file's 0 is where its earliest track begins.
    std::optional<double> origin;
    for (const Track& track : tracks_) {
        if (!track.feed)
            continue;
        if (const auto start = track.feed->source_start())
            origin = origin ? std::min(*origin, *start) : *start;
    }
    srt_files_ = write_subtitles(origin.value_or(0.0));
    const fs::path merged = temp_dir() / SegmentDownloader::MERGED_FILE_NAME;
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
    fs::rename(tracked, merged);
}

void TaskRun::save_subtitle_files(const fs::path& output)
{
    if (!save_srt_)
        return;
    const std::string base = path_to_utf8(output.stem());
    for (std::size_t i = 0; i < srt_files_.size(); ++i) {
        const fs::path target = output.parent_path() / path_from_utf8(srt_name(base, srt_files_[i].metadata, i));
        std::error_code ec;
        fs::copy_file(srt_files_[i].srt, target, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            log_->warn("保存字幕文件失败: {} ({})", path_to_utf8(target), ec.message());
            line("subtitles_save_failed", {{"name", path_to_utf8(target.filename())}});
        } else {
            line("subtitles_saved", {{"name", path_to_utf8(target.filename())}});
        }
    }
}

} // namespace larkspan
