#include "support/media_check.h"

#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace larkspan::test {

namespace {

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

struct Ran {
    int code = -1;
    std::string out;
    std::string err;
};

Ran run(const fs::path& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(q(program), arguments);
    if (!process.waitForStarted(-1) || !process.waitForFinished(300000))
        throw std::runtime_error(program.string() + " did not run");
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

TempDir& store()
{
    // Removed when the test program ends, so runs leave no fixtures behind.
    static TempDir dir("lk-media-fixtures");
    return dir;
}

std::string key_of(const HlsStreamSpec& s)
{
    std::ostringstream key;
    key << s.total_seconds << '_' << s.segment_seconds << '_' << s.keyframe_seconds << '_' << s.variant << '_'
        << s.segment_type << '_' << s.audio << s.video << s.single_file << '_' << s.size;
    return key.str();
}

HlsStream read_stream(const fs::path& playlist_file);

HlsStream make_stream(const HlsStreamSpec& spec)
{
    const fs::path dir = store().path() / key_of(spec);
    fs::create_directories(dir);
    const QString seconds = QString::number(spec.total_seconds);
    const QString fps = "25";
    const QString gop = QString::number(25 * spec.keyframe_seconds);
    const bool fmp4 = spec.segment_type == "fmp4";
    QStringList args = {"-hide_banner", "-loglevel", "error", "-y"};
    if (spec.video)
        args << "-f"
             << "lavfi"
             << "-i"
             << QString("testsrc2=duration=%1:size=%2:rate=%3").arg(seconds, QString::fromStdString(spec.size), fps);
    if (spec.audio)
        args << "-f"
             << "lavfi"
             << "-i"
             << QString("sine=frequency=%1:sample_rate=44100:duration=%2").arg(440 + 110 * spec.variant).arg(seconds);
    if (spec.video)
        args << "-c:v"
             << "libx264"
             << "-preset"
             << "ultrafast"
             << "-pix_fmt"
             << "yuv420p"
             << "-g" << gop << "-keyint_min" << gop << "-sc_threshold"
             << "0"
             << "-bf"
             << "2";
    if (spec.audio)
        args << "-c:a"
             << "aac"
             << "-b:a"
             << "64k";
    args << "-f"
         << "hls"
         << "-hls_time" << QString::number(spec.segment_seconds) << "-hls_list_size"
         << "0"
         << "-hls_segment_type" << QString::fromStdString(spec.segment_type) << "-hls_segment_filename"
         << q(dir / (spec.single_file ? (fmp4 ? "all.m4s" : "all.ts") : (fmp4 ? "seg_%04d.m4s" : "seg_%04d.ts")));
    if (fmp4 && !spec.single_file)
        args << "-hls_fmp4_init_filename"
             << "init.mp4";
    if (spec.single_file)
        args << "-hls_flags"
             << "single_file";
    args << q(dir / "index.m3u8");
    const Ran made = run(system_ffmpeg(), args);
    if (made.code != 0)
        throw std::runtime_error("fixture not made: " + made.err);
    return read_stream(dir / "index.m3u8");
}

HlsStream read_stream(const fs::path& playlist_file)
{
    const fs::path dir = playlist_file.parent_path();
    HlsStream stream;
    stream.playlist = playlist_file;
    std::ifstream playlist(stream.playlist);
    auto add_file = [&](const fs::path& file) {
        if (std::find(stream.files.begin(), stream.files.end(), file) == stream.files.end())
            stream.files.push_back(file);
    };
    for (std::string line; std::getline(playlist, line);) {
        if (line.starts_with("#EXTINF:")) {
            stream.durations.push_back(std::stod(line.substr(8)));
        } else if (line.starts_with("#EXT-X-MAP:URI=\"")) {
            const auto start = line.find('"') + 1;
            stream.init_segment = dir / line.substr(start, line.find('"', start) - start);
            add_file(stream.init_segment);
        } else if (!line.empty() && line[0] != '#') {
            stream.segments.push_back(dir / line);
            add_file(dir / line);
        }
    }
    return stream;
}

struct Timeline {
    std::vector<double> pts; // sorted
    double frame = 0;        // the usual step
    double first() const { return pts.empty() ? 0 : pts.front(); }
    double span() const { return pts.empty() ? 0 : pts.back() - pts.front() + frame; }
};

std::map<std::string, Timeline> timelines(const fs::path& file)
{
    const Ran probed =
        run(system_ffprobe(), {"-v", "error", "-show_entries", "stream=index,codec_type:packet=stream_index,pts_time",
                               "-of", "json", q(file)});
    if (probed.code != 0)
        throw std::runtime_error("ffprobe failed on " + file.string() + ": " + probed.err);
    const auto json = nlohmann::json::parse(probed.out);
    std::map<int, std::string> types;
    for (const auto& s : json.value("streams", nlohmann::json::array()))
        types[s.value("index", -1)] = s.value("codec_type", "");
    std::map<std::string, Timeline> result;
    for (const auto& p : json.value("packets", nlohmann::json::array())) {
        if (!p.contains("pts_time"))
            continue;
        const std::string type = types[p.value("stream_index", -1)];
        if (type == "video" || type == "audio")
            result[type].pts.push_back(std::stod(p.value("pts_time", "0")));
    }
    for (auto& [type, t] : result) {
        std::sort(t.pts.begin(), t.pts.end());
        std::vector<double> steps;
        for (std::size_t i = 1; i < t.pts.size(); ++i)
            steps.push_back(t.pts[i] - t.pts[i - 1]);
        if (!steps.empty()) {
            std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
            t.frame = steps[steps.size() / 2];
        }
    }
    return result;
}

double earliest(const std::map<std::string, Timeline>& streams)
{
    double first = 1e18;
    for (const auto& [type, t] : streams)
        first = std::min(first, t.first());
    return first;
}

} // namespace

namespace {

std::string syncsafe(std::uint32_t size)
{
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i, size >>= 7)
        out[static_cast<std::size_t>(i)] = static_cast<char>(size & 0x7F);
    return out;
}

std::string big_endian(std::uint32_t size)
{
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i, size >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<char>(size & 0xFF);
    return out;
}

} // namespace

std::string id3_timestamp_tag(std::uint64_t ticks, int version, bool title_first)
{
    std::string priv = "com.apple.streaming.transportStreamTimestamp";
    priv.push_back('\0');
    for (int i = 7; i >= 0; --i)
        priv.push_back(static_cast<char>((ticks >> (8 * i)) & 0xFF));
    auto frame = [&](const std::string& id, const std::string& body) {
        const auto size = static_cast<std::uint32_t>(body.size());
        return id + (version >= 4 ? syncsafe(size) : big_endian(size)) + std::string(2, '\0') + body;
    };
    const std::string frames =
        (title_first ? frame("TIT2", std::string("\3title", 6)) : std::string()) + frame("PRIV", priv);
    return "ID3" + std::string{static_cast<char>(version), '\0', '\0'} +
           syncsafe(static_cast<std::uint32_t>(frames.size())) + frames;
}

namespace {

// ADTS frames cut into `segment_count` segments, each opened by an ID3 tag
// with its first frame's timestamp, counted from `start_ticks` (90 kHz).
std::vector<std::string> packed_segments(const fs::path& adts_file, int segment_count, std::uint64_t start_ticks)
{
    std::ifstream in(adts_file, std::ios::binary);
    const std::string adts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string_view> frames;
    for (std::size_t at = 0; at + 7 <= adts.size();) {
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>(adts[at + i]); };
        const std::size_t length = ((b(3) & 0x03u) << 11) | (b(4) << 3) | (b(5) >> 5);
        if (length < 7)
            throw std::runtime_error("ADTS frame without length");
        frames.push_back(std::string_view(adts).substr(at, length));
        at += length;
    }
    std::vector<std::string> segments;
    const std::size_t per_segment = (frames.size() + segment_count - 1) / static_cast<std::size_t>(segment_count);
    for (std::size_t first = 0; first < frames.size(); first += per_segment) {
        std::string segment = id3_timestamp_tag(start_ticks + first * 1024 * 90000 / 44100);
        for (std::size_t i = first; i < std::min(frames.size(), first + per_segment); ++i)
            segment += frames[i];
        segments.push_back(std::move(segment));
    }
    return segments;
}

} // namespace

const PackedAudio& packed_audio(int seconds, int segment_count)
{
    static std::mutex mutex;
    static auto* cache = new std::map<std::pair<int, int>, PackedAudio>;
    std::lock_guard lock(mutex);
    const auto key = std::pair{seconds, segment_count};
    if (cache->contains(key))
        return cache->at(key);
    PackedAudio audio;
    audio.source = store().path() / ("packed_" + std::to_string(seconds) + ".aac");
    const Ran made = run(system_ffmpeg(), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                           QString("sine=frequency=330:sample_rate=44100:duration=%1").arg(seconds),
                                           "-c:a", "aac", "-b:a", "64k", "-f", "adts", q(audio.source)});
    if (made.code != 0)
        throw std::runtime_error("packed audio not made: " + made.err);
    audio.segments = packed_segments(audio.source, segment_count, 0);
    return (*cache)[key] = std::move(audio);
}

namespace {

SplitStream make_split_stream(int total_seconds, int segment_seconds)
{
    const fs::path dir =
        store().path() / ("split_" + std::to_string(total_seconds) + "_" + std::to_string(segment_seconds));
    fs::create_directories(dir);
    SplitStream split;
    split.source = dir / "source.ts";
    const QString seconds = QString::number(total_seconds);
    const Ran made =
        run(system_ffmpeg(), {"-hide_banner", "-loglevel",
                              "error",        "-y",
                              "-f",           "lavfi",
                              "-i",           QString("testsrc2=duration=%1:size=160x120:rate=25").arg(seconds),
                              "-itsoffset",   "0.5",
                              "-f",           "lavfi",
                              "-i",           QString("sine=frequency=550:sample_rate=44100:duration=%1").arg(seconds),
                              "-c:v",         "libx264",
                              "-preset",      "ultrafast",
                              "-pix_fmt",     "yuv420p",
                              "-g",           "50",
                              "-bf",          "2",
                              "-c:a",         "aac",
                              "-b:a",         "64k",
                              "-f",           "mpegts",
                              q(split.source)});
    if (made.code != 0)
        throw std::runtime_error("split fixture not made: " + made.err);
    for (const char* kind : {"v", "a"}) {
        const fs::path part = dir / kind;
        fs::create_directories(part);
        const Ran cut = run(system_ffmpeg(), {"-hide_banner",
                                              "-loglevel",
                                              "error",
                                              "-y",
                                              "-copyts",
                                              "-i",
                                              q(split.source),
                                              "-map",
                                              QString("0:%1").arg(kind),
                                              "-c",
                                              "copy",
                                              "-f",
                                              "hls",
                                              "-hls_time",
                                              QString::number(segment_seconds),
                                              "-hls_list_size",
                                              "0",
                                              "-hls_segment_filename",
                                              q(part / "seg_%04d.ts"),
                                              q(part / "index.m3u8")});
        if (cut.code != 0)
            throw std::runtime_error("split fixture not cut: " + cut.err);
        (std::string(kind) == "v" ? split.video : split.audio) = read_stream(part / "index.m3u8");
    }
    // The same sound as packed audio, its ID3 timestamps those of the audio
    // segments (the HLS muxer moves the source's timestamps).
    const fs::path adts = dir / "audio.aac";
    const Ran copied = run(system_ffmpeg(), {"-hide_banner", "-loglevel", "error", "-y", "-i", q(split.source), "-map",
                                             "0:a", "-c", "copy", "-f", "adts", q(adts)});
    const Ran probed = run(system_ffprobe(), {"-v", "error", "-select_streams", "a", "-show_entries",
                                              "stream=start_pts", "-of", "csv=p=0", q(split.audio.segments.at(0))});
    if (copied.code != 0 || probed.code != 0)
        throw std::runtime_error("packed split audio not made: " + copied.err + probed.err);
    split.packed_audio = packed_segments(adts, total_seconds / segment_seconds, std::stoull(probed.out));
    return split;
}

} // namespace

const SplitStream& split_stream(int total_seconds, int segment_seconds)
{
    static std::mutex mutex;
    static auto* cache = new std::map<std::pair<int, int>, SplitStream>;
    std::lock_guard lock(mutex);
    const auto key = std::pair{total_seconds, segment_seconds};
    if (!cache->contains(key))
        (*cache)[key] = make_split_stream(total_seconds, segment_seconds);
    return cache->at(key);
}

const HlsStream& hls_stream(const HlsStreamSpec& spec)
{
    static std::mutex mutex;
    static auto* cache = new std::map<std::string, HlsStream>;
    std::lock_guard lock(mutex);
    const std::string key = key_of(spec);
    if (!cache->contains(key))
        (*cache)[key] = make_stream(spec);
    return cache->at(key);
}

fs::path joined_file(const std::vector<fs::path>& parts, const std::string& suffix)
{
    static std::mutex mutex;
    static int counter = 0;
    std::lock_guard lock(mutex);
    const fs::path file = store().path() / ("joined_" + std::to_string(counter++) + suffix);
    std::ofstream out(file, std::ios::binary);
    for (const auto& part : parts) {
        std::ifstream in(part, std::ios::binary);
        out << in.rdbuf();
    }
    return file;
}

std::string decode_errors(const fs::path& file)
{
    const Ran decoded = run(system_ffmpeg(), {"-v", "error", "-i", q(file), "-f", "null", "-"});
    return decoded.code == 0 ? decoded.err : "exit " + std::to_string(decoded.code) + ": " + decoded.err;
}

::testing::AssertionResult holds_exactly(const fs::path& output, const std::vector<fs::path>& source_runs)
{
    if (!fs::exists(output))
        return ::testing::AssertionFailure() << "no output file " << output;
    const auto out = timelines(output);
    std::vector<std::map<std::string, Timeline>> runs;
    for (const auto& run_file : source_runs)
        runs.push_back(timelines(run_file));
    const double out_start = earliest(out);
    const double src_start = earliest(runs.front());

    for (const auto& [type, first_run] : runs.front()) {
        const auto found = out.find(type);
        if (found == out.end())
            return ::testing::AssertionFailure() << "the output has no " << type << " stream";
        const Timeline& o = found->second;
        std::size_t count = 0;
        double span = 0;
        std::vector<std::size_t> joins; // first packet of each later run
        for (const auto& r : runs) {
            if (count > 0)
                joins.push_back(count);
            count += r.at(type).pts.size();
            span += r.at(type).span();
        }
        const double frame = first_run.frame;
        const double tolerance = frame + 0.001;
        if (o.pts.size() != count)
            return ::testing::AssertionFailure()
                   << type << ": " << o.pts.size() << " packets, the source has " << count;
        const double out_offset = o.first() - out_start;
        const double src_offset = first_run.first() - src_start;
        if (std::abs(out_offset - src_offset) > tolerance)
            return ::testing::AssertionFailure()
                   << type << " starts at +" << out_offset << " s, the source at +" << src_offset << " s";
        // Where runs meet, one stream may wait up to a frame for the other.
        if (std::abs(o.span() - span) > tolerance + static_cast<double>(joins.size()) * frame)
            return ::testing::AssertionFailure() << type << " lasts " << o.span() << " s, the source " << span << " s";
        for (std::size_t i = 1; i < o.pts.size(); ++i) {
            // Where runs meet, one stream may wait up to a frame for the other.
            const bool join = std::find(joins.begin(), joins.end(), i) != joins.end();
            if (o.pts[i] - o.pts[i - 1] > tolerance + (join ? frame : 0.0))
                return ::testing::AssertionFailure()
                       << type << " jumps from " << o.pts[i - 1] << " to " << o.pts[i] << " (frame " << frame << ")";
        }
    }
    if (const std::string errors = decode_errors(output); !errors.empty())
        return ::testing::AssertionFailure() << "decoding reports: " << errors.substr(0, 500);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult holds_at_source_times(const fs::path& output, const std::vector<fs::path>& source_runs)
{
    if (!fs::exists(output))
        return ::testing::AssertionFailure() << "no output file " << output;
    const auto out = timelines(output);
    std::map<std::string, std::vector<double>> expected;
    std::map<std::string, double> frames;
    for (const auto& run_file : source_runs) {
        for (const auto& [type, timeline] : timelines(run_file)) {
            auto& pts = expected[type];
            pts.insert(pts.end(), timeline.pts.begin(), timeline.pts.end());
            frames[type] = timeline.frame;
        }
    }
    double src_start = std::numeric_limits<double>::max();
    for (const auto& [type, pts] : expected)
        src_start = std::min(src_start, pts.empty() ? src_start : pts.front());
    const double out_start = earliest(out);
    for (const auto& [type, pts] : expected) {
        const auto found = out.find(type);
        if (found == out.end())
            return ::testing::AssertionFailure() << "the output has no " << type << " stream";
        const std::vector<double>& o = found->second.pts;
        if (o.size() != pts.size())
            return ::testing::AssertionFailure()
                   << type << ": " << o.size() << " packets, the source has " << pts.size();
        const double tolerance = frames[type] + 0.001;
        for (std::size_t i = 0; i < o.size(); ++i) {
            const double at = o[i] - out_start;
            const double source_at = pts[i] - src_start;
            if (std::abs(at - source_at) > tolerance)
                return ::testing::AssertionFailure() << type << " packet " << i << " is at +" << at
                                                     << " s, the source has it at +" << source_at << " s";
        }
    }
    if (const std::string errors = decode_errors(output); !errors.empty())
        return ::testing::AssertionFailure() << "decoding reports: " << errors.substr(0, 500);
    return ::testing::AssertionSuccess();
}

std::map<std::string, std::pair<double, std::size_t>> stream_starts(const fs::path& file)
{
    std::map<std::string, std::pair<double, std::size_t>> starts;
    const auto streams = timelines(file);
    const double start = earliest(streams);
    for (const auto& [type, timeline] : streams)
        starts[type] = {timeline.first() - start, timeline.pts.size()};
    return starts;
}

} // namespace larkspan::test
