#pragma once
// One FFmpeg process that turns a byte stream of segments into an MP4 by
// stream copy. Segments of one stream (MPEG-TS, or an init segment followed
// by its fragments) are made to be joined byte for byte, so FFmpeg reads them
// as one input and keeps every packet with its own timestamp; a timestamp
// jump (a discontinuity) is closed up by FFmpeg, so each part starts where
// the previous one ended.
//
// Bound to the thread that creates it (the child process is).
#include "ffmpeg_manager/child_process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace spdlog {
class logger;
}

namespace larkspan {

// A merge that did not give a correct file; what() names the cause in the
// user's language.
class MergeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What FFmpeg's standard error told about one merge.
struct MergeReport {
    int input_video = 0;
    int input_audio = 0;
    int output_video = 0;
    int output_audio = 0;
    bool saw_input = false;
    // The output's header was written: the inputs' streams are all known.
    bool saw_output = false;
    // Where the first input's timestamps begin, in seconds ("start:").
    std::optional<double> input_start;
    // What each input stream is, e.g. "Video h264 1280x720" or "Audio aac 44100 Hz stereo".
    std::vector<std::string> input_streams;
    std::vector<std::string> errors;       // error-level messages
    std::vector<std::string> late_streams; // streams that appeared after the output began
};

// Reads FFmpeg's "-loglevel level+info" output line by line.
class MergeLogReader {
public:
    explicit MergeLogReader(std::shared_ptr<spdlog::logger> log = nullptr);
    // Takes a chunk of standard error; whole lines are read, the rest kept.
    void add(const std::string& chunk);
    // Reads a last line without its line end.
    void finish();
    const MergeReport& report() const { return report_; }

private:
    void read_line(const std::string& line);

    std::shared_ptr<spdlog::logger> log_;
    std::string pending_;
    enum class Section { None, Input, Output, Other } section_ = Section::None;
    MergeReport report_;
};

// What FFmpeg says the streams of one media file are (stream signatures as in
// MergeReport::input_streams), without merging anything; empty when it
// cannot tell within `timeout`.
std::vector<std::string> probe_media_streams(const std::filesystem::path& ffmpeg, const std::filesystem::path& file,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(15));

// The cause of a merge that FFmpeg ended with `exit_code`, from its report;
// empty when the output is sound.
std::string merge_failure_cause(const MergeReport& report, int exit_code);

// Hands a segment file to `sink` chunk by chunk. Throws MergeFailure when it
// cannot be read whole or does not begin like media.
void read_media_file(const std::filesystem::path& segment, const std::function<void(std::string_view)>& sink);

// Where FFmpeg reads the segments from.
struct MergeInput {
    std::vector<std::string> arguments; // the input options and "-i ..."
    bool piped = false;                 // fed through feed_file()
    std::vector<std::string> maps = {"-map", "0:v?", "-map", "0:a?"};
    // After "-c copy": what some streams get instead, and the tracks' names.
    std::vector<std::string> output_options = {};
    // The output is a fragmented MP4: cut off anywhere it still plays up to
    // its last whole fragment, so a failed session leaves it in place.
    bool fragmented = false;
    // How much of the input FFmpeg reads before it writes (microseconds of media).
    std::string analyze_duration = "5M";

    // One byte stream on FFmpeg's standard input.
    static MergeInput piped_stream();
    // A recording's byte stream, whose streams FFmpeg listed as `streams`
    // (MergeReport::input_streams): into a fragmented MP4 when the sound, if
    // any, is AAC (its frames then lose their ADTS headers before the
    // header is written), MP3, AC-3 or E-AC-3; a plain one otherwise or when
    // nothing is known.
    static MergeInput recording_stream(const std::vector<std::string>& streams);
    // A file copied into a plain MP4 (a fragmented one made plain).
    static MergeInput single_file(const std::filesystem::path& file);
    // Files listed in a concat list, each placed where the one before it ends.
    static MergeInput concat_list(const std::filesystem::path& list_file);
    // A picture track and a sound track made apart, put side by side; each
    // offset (seconds, not negative) delays its track. The sound track comes
    // first among the sounds; one the picture file holds itself is kept after it.
    static MergeInput side_by_side(const std::filesystem::path& video, double video_offset,
                                   const std::filesystem::path& audio, double audio_offset);
    // A picture track and several sound tracks made apart, in that order;
    // the picture file's own sound comes first or last among the sounds.
    struct SoundTrack {
        std::filesystem::path file;
        double offset = 0.0;
    };
    static MergeInput side_by_side(const std::filesystem::path& video, double video_offset,
                                   const std::vector<SoundTrack>& sounds, bool own_sound_first);
};

struct MergeSessionOptions {
    // Bounds the wait for FFmpeg once the input is complete, and each write.
    std::chrono::milliseconds timeout{600000};
    std::chrono::milliseconds poll_interval{250};
};

class MergeSession {
public:
    // Starts FFmpeg writing `output_file`. Throws MergeFailure when it
    // cannot be started.
    MergeSession(const std::filesystem::path& ffmpeg, const MergeInput& input, const std::filesystem::path& output_file,
                 MergeSessionOptions options, std::shared_ptr<spdlog::logger> log);
    ~MergeSession();
    MergeSession(const MergeSession&) = delete;
    MergeSession& operator=(const MergeSession&) = delete;

    // The argument list FFmpeg is started with.
    static std::vector<std::string> arguments(const MergeInput& input, const std::filesystem::path& output_file);

    // Appends a segment file to FFmpeg's input. Throws MergeFailure when the
    // file cannot be read whole or FFmpeg takes no more input.
    void feed_file(const std::filesystem::path& segment);
    // Ends the input, waits for FFmpeg (calling `heartbeat` with 0, 1, 2, ...
    // every poll interval) and checks what it reported. Throws MergeFailure.
    void finish(const std::function<void(int)>& heartbeat = {});
    // Kills FFmpeg and removes the partial output, unless it is fragmented.
    void abort();
    // What FFmpeg has reported so far.
    const MergeReport& report() const { return reader_.report(); }
    // Where the input's timestamps begin, in seconds: the first segment's ID3
    // timestamp for packed audio (its frames carry none), else what FFmpeg
    // reported; absent for packed audio without that tag (no start is known).
    std::optional<double> source_start() const;

private:
    void drain_errors();
    [[noreturn]] void fail(const std::string& cause);

    std::filesystem::path output_file_;
    MergeSessionOptions options_;
    std::shared_ptr<spdlog::logger> log_;
    std::unique_ptr<ChildProcess> process_;
    MergeLogReader reader_;
    bool fragmented_ = false;
    bool fed_any_ = false;
    std::optional<std::uint64_t> first_id3_timestamp_; // 90 kHz
    // Audio frames with no container (ADTS, AC-3): their timestamps are made up.
    bool elementary_audio_ = false;
};

} // namespace larkspan
