#include "ffmpeg_manager/merge_session.h"

#include "i18n/i18n.h"
#include "utils/helper.h"
#include "utils/id3_tag.h"
#include "utils/media_sniffer.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <regex>
#include <system_error>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// 1 MiB per read: memory use stays at one buffer however large the segment is.
constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::size_t kShownMessageLength = 200;

// The limit counts bytes, so the cut may land inside a character and is moved back to its first
// byte. With a three-byte character at bytes 198 to 200, the cut goes from 200 to 198 and the
// whole character is dropped. Reading message[cut] is in range because the message is longer than
// the limit here.
std::string shortened(const std::string& message)
{
    if (message.size() <= kShownMessageLength)
        return message;
    std::size_t cut = kShownMessageLength;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80)
        --cut; // never inside a UTF-8 sequence
    return message.substr(0, cut) + "…";
}

struct LogLine {
    std::string component; // "mp4", "mpegts", ...; empty for FFmpeg's own lines
    std::string level;     // "info", "warning", "error", ...
    std::string message;
};

// "[mpegts @ 0x55d0] [warning] Packet corrupt" or "[info] Input #0, ...".
std::optional<LogLine> split_log_line(const std::string& line)
{
    // The component group is optional, so "[info] Input #0" gives an empty component and "[mpegts
    // @ 0x55d0] [warning] Packet corrupt" gives "mpegts". A line without a level, such as the
    // later lines of a multi-line message, does not match.
    static const std::regex pattern(R"(^(?:\[([^\]@]*?) @ [^\]]*\] )?\[(\w+)\] ?(.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, pattern))
        return std::nullopt;
    return LogLine{match[1].str(), match[2].str(), match[3].str()};
}

std::string file_name_of(const fs::path& path)
{
    return path_to_utf8(path.filename());
}

// The codec and the parameters that a decoder must not see change mid-file.
std::string stream_signature(const std::string& type, const std::string& description)
{
    // The codec name ends at the first space, comma or bracket: "h264 (High), yuv420p, 1280x720"
    // becomes "Video h264 1280x720", and "aac (LC), 44100 Hz, stereo, fltp" becomes "Audio aac
    // 44100 Hz stereo". A size or rate that is not found is left out.
    std::string signature = type + " " + description.substr(0, description.find_first_of(" ,("));
    // At least two digits before the "x" keep a codec tag such as 0x31637661 from being taken for
    // a picture size.
    static const std::regex size(R"(\b(\d{2,5}x\d{2,5})\b)");
    static const std::regex rate(R"((\d+) Hz, ([^,]+))");
    std::smatch match;
    if (type == "Video" && std::regex_search(description, match, size))
        signature += " " + match[1].str();
    if (type == "Audio" && std::regex_search(description, match, rate))
        signature += " " + match[1].str() + " Hz " + match[2].str();
    return signature;
}

} // namespace

MergeLogReader::MergeLogReader(std::shared_ptr<spdlog::logger> log) : log_(std::move(log))
{
}

void MergeLogReader::add(const std::string& chunk)
{
    // Chunks end anywhere, so an unfinished line waits here for the rest: "ab\ncd" reads "ab" and
    // keeps "cd". A carriage return ends a line as well, and the empty piece inside "\r\n" is
    // skipped.
    pending_ += chunk;
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find_first_of("\r\n", start)) != std::string::npos; start = end + 1) {
        if (end > start)
            read_line(pending_.substr(start, end - start));
    }
    pending_.erase(0, start);
}

void MergeLogReader::finish()
{
    // Call this only when no more output is to come: it would split a line whose end is still on
    // the way. A second call finds nothing pending and does nothing.
    if (!pending_.empty())
        read_line(pending_);
    pending_.clear();
}

void MergeLogReader::read_line(const std::string& line)
{
    // A line that does not parse is logged and has no effect on the report.
    const auto parsed = split_log_line(line);
    if (!parsed) {
        if (log_)
            log_->warn("FFmpeg: {}", line);
        return;
    }
    const std::string& message = parsed->message;
    if (parsed->level == "info" || parsed->level == "verbose") {
        if (log_)
            log_->debug("FFmpeg: {}", message);
    } else if (log_) {
        log_->warn("FFmpeg: {}", parsed->component.empty() ? message : parsed->component + ": " + message);
    }

    // Stream lines look alike for inputs and outputs, so the last header seen decides which side
    // they count for. Counts add up over several inputs, as each "Input #" line only sets the
    // section again.
    if (message.starts_with("Input #")) {
        section_ = Section::Input;
        report_.saw_input = true;
    } else if (section_ == Section::Input && !report_.input_start && message.find("Duration:") != std::string::npos) {
        // "start: 1.400000" gives 1.4. "start: N/A" does not match and leaves input_start unset;
        // once set, the start of a later input does not replace it.
        static const std::regex start(R"(\bstart: (-?\d+(?:\.\d+)?))");
        std::smatch found;
        double seconds = 0;
        // from_chars: the C library's readers follow the user's locale's decimal mark.
        if (std::regex_search(message, found, start) &&
            std::from_chars(&*found[1].first, &*found[1].first + found[1].length(), seconds).ec == std::errc())
            report_.input_start = seconds;
    } else if (message.starts_with("Output #")) {
        section_ = Section::Output;
        report_.saw_output = true;
    } else if (message.starts_with("Stream mapping")) {
        // Ends the input section, so that nothing listed from here to the output header counts as
        // an input stream.
        section_ = Section::Other;
    }

    static const std::regex stream(R"(^\s*Stream #\d+:\d+\S*: (Video|Audio|Subtitle|Data|Attachment): (.*)$)");
    std::smatch match;
    if (parsed->level == "info" && std::regex_match(message, match, stream)) {
        // A cover picture is listed as a video stream too; counting it would let a sound-only
        // input pass for one with a picture.
        const bool video = match[1] == "Video" && match[2].str().find("(attached pic)") == std::string::npos;
        const bool audio = match[1] == "Audio";
        if (section_ == Section::Input) {
            report_.input_video += video;
            report_.input_audio += audio;
            if (video || audio)
                report_.input_streams.push_back(stream_signature(match[1].str(), match[2].str()));
        } else if (section_ == Section::Output) {
            report_.output_video += video;
            report_.output_audio += audio;
        }
    }
    // FFmpeg finds a stream only after the output's streams were fixed: its
    // packets are dropped.
    if (parsed->level == "warning" && parsed->component.empty() &&
        (message.starts_with("New video stream") || message.starts_with("New audio stream")))
        report_.late_streams.push_back(message);
    // Decoders complain while FFmpeg probes a stream that starts mid-picture;
    // that never reaches a stream copy. FFmpeg's own and the muxer's errors do.
    const bool error = parsed->level == "error" || parsed->level == "fatal" || parsed->level == "panic";
    // Errors of other components are only logged; one kept here is enough to make
    // merge_failure_cause() reject the merge.
    if (error && (parsed->component.empty() || parsed->component == "mp4"))
        report_.errors.push_back(parsed->component.empty() ? message : parsed->component + ": " + message);
}

// Checks run from the most telling cause to the least: FFmpeg's own first error says more than the
// exit code it led to. The later checks matter because FFmpeg can end with 0 and still have left
// streams out.
std::string merge_failure_cause(const MergeReport& report, int exit_code)
{
    if (!report.errors.empty())
        return i18n()("merge_cause_ffmpeg_error", {{"message", shortened(report.errors.front())}});
    if (exit_code != 0)
        return i18n()("merge_cause_exit_code", {{"code", static_cast<long long>(exit_code)}});
    if (!report.saw_input || report.input_video + report.input_audio == 0)
        return i18n()("merge_cause_no_media");
    if (!report.late_streams.empty())
        return i18n()("merge_cause_late_stream", {{"message", shortened(report.late_streams.front())}});
    // With one video and one audio stream going in and only the video coming out, 0 < 1 for audio
    // reports a missing stream. More streams out than in is accepted.
    if (report.output_video < report.input_video || report.output_audio < report.input_audio)
        return i18n()("merge_cause_missing_stream", {{"video_in", static_cast<long long>(report.input_video)},
                                                     {"video_out", static_cast<long long>(report.output_video)},
                                                     {"audio_in", static_cast<long long>(report.input_audio)},
                                                     {"audio_out", static_cast<long long>(report.output_audio)}});
    return {};
}

std::vector<std::string> probe_media_streams(const fs::path& ffmpeg, const fs::path& file,
                                             std::chrono::milliseconds timeout)
{
    // Without an output FFmpeg lists the input's streams and ends.
    ChildProcess process(ffmpeg, {"-hide_banner", "-nostdin", "-loglevel", "level+info", "-i", path_to_utf8(file)},
                         ChildProcessOptions{.pipe_input = false, .capture_errors = true});
    // Made without a logger, so probing leaves no trace in the log. The exit code is not looked at
    // either: with no output given, FFmpeg ends with an error even when it has listed the streams.
    MergeLogReader reader;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!process.wait_for_exit(std::chrono::milliseconds(50))) {
        reader.add(process.take_error_output());
        if (std::chrono::steady_clock::now() > deadline) {
            // Streams listed so far are dropped: a partial list could look like a complete one to
            // the caller.
            process.kill();
            return {};
        }
    }
    // Picks up what FFmpeg wrote between the last round of the loop and its exit.
    reader.add(process.take_error_output());
    reader.finish();
    return reader.report().input_streams;
}

MergeInput MergeInput::piped_stream()
{
    // Timestamps are kept as the source has them: a hole the engine knows of
    // starts a new run, and closing a jump in one stream but not in the other
    // would shift the sound against the picture for the rest of the file.
    return {{"-i", "pipe:0"}, true};
}

MergeInput MergeInput::recording_stream(const std::vector<std::string>& streams)
{
    // Sounds the MP4 writer puts in fragments as they come from a transport
    // stream; any other keeps the plain MP4, which plays only once finished.
    static const std::vector<std::string> fragmentable = {"Audio aac", "Audio mp3", "Audio ac3", "Audio eac3"};
    MergeInput input = piped_stream();
    bool aac = false;
    for (const std::string& stream : streams) {
        if (!stream.starts_with("Audio "))
            continue;
        const std::string codec = stream.substr(0, stream.find(' ', 6));
        if (std::find(fragmentable.begin(), fragmentable.end(), codec) == fragmentable.end())
            return input;
        aac = aac || codec == "Audio aac";
    }
    if (streams.empty())
        return input;
    input.fragmented = true;
    // What FFmpeg analyses it holds in memory, where a crash loses it: a
    // second of media tells the streams of a transport stream, whose
    // parameters are in its headers.
    input.analyze_duration = "1M";
    if (aac)
        input.output_options = {"-bsf:a", "aac_adtstoasc"};
    return input;
}

MergeInput MergeInput::single_file(const fs::path& file)
{
    return {{"-i", path_to_utf8(file)}, false};
}

MergeInput MergeInput::concat_list(const fs::path& list_file)
{
    // "-safe 0" lets the list name absolute paths, which the concat demuxer refuses by default.
    return {{"-f", "concat", "-safe", "0", "-i", path_to_utf8(list_file)}, false};
}

MergeInput MergeInput::side_by_side(const fs::path& video, double video_offset, const fs::path& audio,
                                    double audio_offset)
{
    return side_by_side(video, video_offset, {SoundTrack{audio, audio_offset}}, false);
}

// The picture file is input 0, so sounds[i] is input i + 1. With two sounds and own_sound_first
// false the maps are 0:v?, 1:a, 2:a, 0:a?, and the output's tracks follow that order. The "?" lets
// the picture file lack a stream; a sound file without sound makes FFmpeg fail.
MergeInput MergeInput::side_by_side(const fs::path& video, double video_offset, const std::vector<SoundTrack>& sounds,
                                    bool own_sound_first)
{
    // fmt writes a point as decimal mark whatever the locale: 0.5 becomes "0.500000".
    auto offset = [](double seconds) { return fmt::format("{:.6f}", seconds); };
    MergeInput input{{"-itsoffset", offset(video_offset), "-i", path_to_utf8(video)}, false, {"-map", "0:v?"}};
    if (own_sound_first)
        input.maps.insert(input.maps.end(), {"-map", "0:a?"});
    for (std::size_t i = 0; i < sounds.size(); ++i) {
        // "-itsoffset" applies to the next "-i" only, so each offset has to stand right before its
        // own file.
        input.arguments.insert(input.arguments.end(),
                               {"-itsoffset", offset(sounds[i].offset), "-i", path_to_utf8(sounds[i].file)});
        input.maps.insert(input.maps.end(), {"-map", fmt::format("{}:a", i + 1)});
    }
    if (!own_sound_first)
        input.maps.insert(input.maps.end(), {"-map", "0:a?"});
    return input;
}

MergeSession::MergeSession(const fs::path& ffmpeg, const MergeInput& input, const fs::path& output_file,
                           MergeSessionOptions options, std::shared_ptr<spdlog::logger> log)
    : output_file_(output_file), options_(options), log_(log), reader_(std::move(log)), fragmented_(input.fragmented)
{
    try {
        process_ =
            std::make_unique<ChildProcess>(ffmpeg, arguments(input, output_file),
                                           ChildProcessOptions{.pipe_input = input.piped, .capture_errors = true});
    } catch (const std::exception& e) {
        throw MergeFailure(i18n()("merge_cause_not_started", {{"error", std::string(e.what())}}));
    }
}

MergeSession::~MergeSession() = default;

std::vector<std::string> MergeSession::arguments(const MergeInput& input, const fs::path& output_file)
{
    // The probing bounds stay; nothing may drop what was read while probing.
    std::vector<std::string> args = {"-hide_banner", "-nostdin",         "-nostats",
                                     "-loglevel",    "level+info",       "-probesize",
                                     "32M",          "-analyzeduration", input.analyze_duration};
    args.insert(args.end(), input.arguments.begin(), input.arguments.end());
    args.insert(args.end(), input.maps.begin(), input.maps.end());
    args.insert(args.end(), {"-c", "copy"});
    args.insert(args.end(), input.output_options.begin(), input.output_options.end());
    if (input.fragmented) {
        // A fragment at each key frame of the picture, and at least every
        // two seconds (sound alone has no key frames to cut at), each handed
        // to the file system at once: what a cut can lose, and what FFmpeg
        // holds in memory, is one fragment. The header waits for the first
        // fragment, so that it holds the streams' exact start.
        args.insert(args.end(), {"-movflags", "+frag_keyframe+delay_moov+default_base_moof", "-frag_duration",
                                 "2000000", "-flush_packets", "1"});
    }
    args.insert(args.end(), {"-f", "mp4", "-y"});
    args.push_back(path_to_utf8(output_file));
    return args;
}

// The type check comes before the first call of `sink`, so a file that is not media hands over
// nothing. The view given to `sink` points into a buffer that the next read overwrites; it must be
// used or copied during the call.
void read_media_file(const fs::path& segment, const std::function<void(std::string_view)>& sink)
{
    std::ifstream in(segment, std::ios::binary);
    std::error_code ec;
    // Opening a directory as a stream can succeed on some systems, so the file type is checked as
    // well.
    if (!in || !fs::is_regular_file(segment, ec))
        throw MergeFailure(i18n()("merge_cause_unreadable", {{"name", file_name_of(segment)}}));
    std::string chunk(kReadChunk, '\0');
    std::uint64_t skip = 0;
    for (bool first = true; in; first = false) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        std::string_view got(chunk.data(), static_cast<std::size_t>(in.gcount()));
        if (first) {
            // FFmpeg would skip what is not media and still succeed.
            if (const ContentKind kind = sniff_content(got); !is_media_content(kind))
                throw MergeFailure(i18n()("merge_cause_not_media",
                                          {{"name", file_name_of(segment)}, {"kind", content_kind_text(kind)}}));
            // Packed audio begins each segment with an ID3 tag (its timestamp):
            // between frames it would break the audio stream, which is
            // continuous without it.
            skip = id3_tag_size(got);
        }
        // A tag may be longer than one chunk, so the rest carries over: for 1,100,000 bytes the
        // first 1,048,576 are dropped whole and 51,424 more come off the second chunk.
        const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, got.size()));
        got.remove_prefix(skipped);
        skip -= skipped;
        if (!got.empty())
            sink(got);
    }
    // Reaching the end sets the eof and fail bits, which is normal; only the bad bit means a read
    // error. The sink may have taken part of the file by then.
    if (in.bad())
        throw MergeFailure(i18n()("merge_cause_unreadable", {{"name", file_name_of(segment)}}));
}

// Based on the first segment fed. The ID3 timestamp counts at 90 kHz, so 126000 gives 1.4 seconds.
// It goes first because the frames behind it carry no time of their own and FFmpeg's "start:"
// would not be the source's.
std::optional<double> MergeSession::source_start() const
{
    if (first_id3_timestamp_)
        return static_cast<double>(*first_id3_timestamp_) / 90000.0;
    if (elementary_audio_)
        return std::nullopt; // FFmpeg counts such frames from 0: no place in the source
    return report().input_start;
}

void MergeSession::feed_file(const fs::path& segment)
{
    // Only the first segment is examined, and before it is fed: read_media_file() strips the ID3
    // tag, so its timestamp never reaches FFmpeg. An unreadable file gives an empty head here and
    // is reported by the read below.
    if (!fed_any_) {
        fed_any_ = true;
        std::ifstream in(segment, std::ios::binary);
        std::string head(64 * 1024, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        first_id3_timestamp_ = id3_transport_timestamp(head);
        const ContentKind kind = sniff_content(head);
        elementary_audio_ = kind == ContentKind::Adts || kind == ContentKind::Ac3 || kind == ContentKind::Id3;
    }
    try {
        read_media_file(segment, [this](std::string_view data) {
            if (process_->write_input(data, options_.timeout))
                return;
            // A refused write usually has its reason in FFmpeg's last messages, so these are read
            // before the cause is chosen. The exit code is not asked for, hence the 0; when the
            // report explains nothing, a general message stands in.
            drain_errors();
            reader_.finish();
            const std::string cause = merge_failure_cause(reader_.report(), 0);
            throw MergeFailure(cause.empty() ? i18n()("merge_cause_input_refused") : cause);
        });
    } catch (const MergeFailure&) {
        // The output would lack this segment, so the merge is given up; the session takes no
        // further segments after this.
        abort();
        throw;
    }
    // Keeps report() up to date between segments and not just at the end.
    drain_errors();
}

void MergeSession::finish(const std::function<void(int)>& heartbeat)
{
    // The end of the input is FFmpeg's signal to write out what it holds and complete the MP4.
    process_->close_input();
    const auto start = std::chrono::steady_clock::now();
    for (int tick = 0;; ++tick) {
        drain_errors();
        if (process_->has_exited())
            break;
        if (heartbeat)
            heartbeat(tick);
        // The limit counts from the end of the input, not from the start of the session. With the
        // defaults of 600000 ms and 250 ms the heartbeat gets to about 2400 before it strikes.
        if (std::chrono::steady_clock::now() - start > options_.timeout) {
            log_->error("视频合并超时");
            fail(i18n()("merge_cause_timeout"));
        }
        process_->wait_for_exit(options_.poll_interval);
    }
    // FFmpeg may have written its last lines after the drain at the top of the loop and before the
    // exit was seen; the deciding error is often among them.
    drain_errors();
    reader_.finish();
    const int code = process_->exit_code();
    if (code != 0)
        log_->error("视频合并失败，返回码: {}", code);
    // Exit code 0 alone is no success: the report may still show a late or missing stream.
    const std::string cause = merge_failure_cause(reader_.report(), code);
    if (!cause.empty())
        fail(cause);
}

void MergeSession::abort()
{
    process_->kill();
    if (fragmented_)
        return; // what it holds plays: its owner decides
    std::error_code ec;
    fs::remove(output_file_, ec);
}

void MergeSession::drain_errors()
{
    reader_.add(process_->take_error_output());
}

void MergeSession::fail(const std::string& cause)
{
    // The output is gone before the exception leaves, so no caller can take a partial file for a
    // finished one.
    abort();
    throw MergeFailure(cause);
}

} // namespace larkspan
