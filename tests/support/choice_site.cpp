#include "support/choice_site.h"

#include "support/ffmpeg_fixtures.h"
#include "support/media_check.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace larkspan::test {

namespace {

constexpr int SECONDS = 6;
constexpr int SEGMENT_SECONDS = 2;
constexpr const char* TS_OFFSET = "7.3"; // plus the muxer's own 1.4 s: the clock starts at 8.7 s

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

QStringList words(const char* text)
{
    return QString(text).split(' ');
}

std::string run(const fs::path& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(q(program), arguments);
    if (!process.waitForStarted(-1) || !process.waitForFinished(300000) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("choice site: " + program.string() +
                                 " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
}

fs::path store()
{
    static TempDir* dir = new TempDir("lk-choice-site");
    return dir->path();
}

struct VariantSpec {
    int width, height, rate;
    const char* codecs;
};
constexpr VariantSpec VARIANTS[] = {
    {640, 360, 25, "avc1.4d401e,mp4a.40.2"},
    {1280, 720, 50, "avc1.64001f,mp4a.40.2"},
    {320, 180, 15, "avc1.42c00d,mp4a.40.5"},
};
struct AudioSpec {
    const char* dir;
    const char* group;
    const char* name;
    const char* language; // nullptr: none
    bool is_default;
    int sample_rate;
    int frequency;
};
constexpr AudioSpec AUDIO[] = {
    {"en", "aac", "English", "en", true, 44100, 440},
    {"de", "aac", "Deutsch", "de", false, 48000, 660},
    {"commentary", "aac-low", "Commentary", nullptr, false, 22050, 880},
};

fs::path make_source(const fs::path& dir)
{
    const QString seconds = QString::number(SECONDS);
    QStringList args = words("-hide_banner -loglevel error -y");
    for (const auto& v : VARIANTS)
        args << words("-f lavfi -i")
             << QString("testsrc2=size=%1x%2:rate=%3:duration=%4").arg(v.width).arg(v.height).arg(v.rate).arg(seconds);
    for (const auto& a : AUDIO)
        args
            << words("-f lavfi -i")
            << QString("sine=frequency=%1:sample_rate=%2:duration=%3").arg(a.frequency).arg(a.sample_rate).arg(seconds);
    for (int i = 0; i < 6; ++i)
        args << "-map" << QString::number(i);
    const fs::path source = dir / "source.ts";
    args << words("-c:v libx264 -preset ultrafast -pix_fmt yuv420p -sc_threshold 0 -force_key_frames")
         << QString("expr:gte(t,n_forced*%1)").arg(SEGMENT_SECONDS)
         << words("-c:a aac -b:a 48k -f mpegts -output_ts_offset") << TS_OFFSET << q(source);
    run(system_ffmpeg(), args);
    return source;
}

struct Cut {
    std::string playlist;
    std::vector<std::string> segments; // file names in playlist order
    std::vector<double> durations;
};

// One stream of the source as an HLS stream keeping the source's clock.
Cut cut(const fs::path& source, const QString& stream, const fs::path& dir)
{
    fs::create_directories(dir);
    // No mux delay: the cut keeps the source's clock exactly.
    run(system_ffmpeg(), words("-hide_banner -loglevel error -y -copyts -i")
                             << q(source) << "-map" << stream
                             << words("-c copy -muxdelay 0 -muxpreload 0 -f hls -hls_list_size 0 -hls_time")
                             << QString::number(SEGMENT_SECONDS) << "-hls_segment_filename" << q(dir / "seg_%04d.ts")
                             << q(dir / "index.m3u8"));
    Cut result{read_file(dir / "index.m3u8"), {}, {}};
    std::istringstream lines(result.playlist);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("#EXTINF:"))
            result.durations.push_back(std::stod(line.substr(8)));
        else if (!line.empty() && line[0] != '#')
            result.segments.push_back(line);
    }
    return result;
}

struct Rate {
    std::uint64_t peak = 0;
    std::uint64_t average = 0;
};

Rate rate_of(const fs::path& dir, const Cut& cut)
{
    Rate rate;
    double bits = 0;
    double seconds = 0;
    for (std::size_t i = 0; i < cut.segments.size(); ++i) {
        const double segment_bits = 8.0 * static_cast<double>(fs::file_size(dir / cut.segments[i]));
        rate.peak = std::max(rate.peak, static_cast<std::uint64_t>(segment_bits / cut.durations[i]));
        bits += segment_bits;
        seconds += cut.durations[i];
    }
    rate.average = static_cast<std::uint64_t>(bits / seconds);
    return rate;
}

// The site's paths for a cut stream under `prefix`; its segments joined.
std::vector<std::string> add_stream(ChoiceSite& site, const std::string& prefix, const fs::path& dir, const Cut& cut,
                                    fs::path& joined)
{
    site.bodies[prefix + "/index.m3u8"] = cut.playlist;
    std::vector<std::string> paths;
    std::vector<fs::path> files;
    for (const auto& segment : cut.segments) {
        paths.push_back(prefix + "/" + segment);
        files.push_back(dir / segment);
        site.bodies[paths.back()] = read_file(files.back());
    }
    joined = joined_file(files, ".ts");
    return paths;
}

std::uint64_t first_video_pts(const fs::path& file)
{
    return std::stoull(run(system_ffprobe(), {"-v", "error", "-select_streams", "v", "-show_entries",
                                              "stream=start_pts", "-of", "csv=p=0", q(file)}));
}

std::string vtt_time(double seconds)
{
    const auto ms = static_cast<long long>(std::llround(seconds * 1000));
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return text;
}

std::string timestamp_map(std::uint64_t mpegts, double local)
{
    return "X-TIMESTAMP-MAP=MPEGTS:" + std::to_string(mpegts) + ",LOCAL:" + vtt_time(local) + "\n";
}

std::string vtt_cue(double start, double end, const std::string& text, const std::string& settings = "")
{
    return vtt_time(start) + " --> " + vtt_time(end) + (settings.empty() ? "" : " " + settings) + "\n" + text + "\n\n";
}

std::string subtitle_playlist(const std::vector<double>& durations)
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" + std::to_string(SEGMENT_SECONDS) +
                       "\n#EXT-X-MEDIA-SEQUENCE:0\n#EXT-X-PLAYLIST-TYPE:VOD\n";
    for (std::size_t i = 0; i < durations.size(); ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "#EXTINF:%.6f,\nseg_%04zu.vtt\n", durations[i], i);
        text += line;
    }
    return text + "#EXT-X-ENDLIST\n";
}

// English: each segment maps its own start (LOCAL is the segment's start on
// the cue clock); a cue across a boundary is written in both segments.
std::vector<std::string> english_segments(std::uint64_t start)
{
    const auto at = [start](int second) { return start + static_cast<std::uint64_t>(second) * 90000; };
    return {
        "WEBVTT\n" + timestamp_map(at(0), 0) + "\n" + vtt_cue(0.5, 1.5, "Hello from the test site") +
            vtt_cue(1.8, 2.6, "Across the boundary"),
        "WEBVTT\n" + timestamp_map(at(2), 2) + "\nNOTE written again: it began in the last segment\n\n" +
            vtt_cue(1.8, 2.6, "Across the boundary") + "cue-3\n" +
            vtt_cue(3.0, 3.9, "<i>Second</i> segment &amp; more", "align:start line:0"),
        "WEBVTT\n" + timestamp_map(at(4), 0) + "\n" + vtt_cue(0.25, 1.25, "<v Narrator>Third segment</v>\nTwo lines"),
    };
}

// French: one map for every segment, the cue clock running 10 s ahead.
std::vector<std::string> french_segments(std::uint64_t start)
{
    const std::string header = "\xEF\xBB\xBFWEBVTT\r\n" + timestamp_map(start, 10) + "\r\n";
    return {
        header + vtt_cue(10.7, 11.9, "Bonjour « tout le monde »"),
        header + vtt_cue(12.2, 13.4, "Deuxième segment"),
        header,
    };
}

void add_subtitles(ChoiceSite& site, const std::string& dir, const std::string& name, const std::string& language,
                   bool is_default, const std::vector<std::string>& segments, const std::vector<double>& durations,
                   std::vector<ChoiceSite::Cue> cues)
{
    ChoiceSite::Subtitles subtitles{"/subs/" + dir + "/index.m3u8", name, language, is_default, {}, std::move(cues)};
    site.bodies[subtitles.playlist_path] = subtitle_playlist(durations);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        char file[32];
        std::snprintf(file, sizeof file, "seg_%04zu.vtt", i);
        subtitles.segment_paths.push_back("/subs/" + dir + "/" + file);
        site.bodies[subtitles.segment_paths.back()] = segments[i];
    }
    site.subtitles.push_back(std::move(subtitles));
}

std::string master_playlist(const ChoiceSite& site, const std::vector<Rate>& video, const std::vector<Rate>& audio)
{
    std::string text = "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-INDEPENDENT-SEGMENTS\n";
    for (std::size_t i = 0; i < site.audio.size(); ++i) {
        const auto& a = site.audio[i];
        text += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"" + a.group + "\",NAME=\"" + a.name + "\"" +
                (a.language ? ",LANGUAGE=\"" + *a.language + "\"" : "") +
                (a.is_default ? ",DEFAULT=YES,AUTOSELECT=YES" : ",AUTOSELECT=YES") + ",CHANNELS=\"1\",URI=\"" +
                a.playlist_path.substr(1) + "\"\n";
    }
    for (const auto& s : site.subtitles)
        text += "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"" + s.name + "\",LANGUAGE=\"" + s.language +
                "\"" + (s.is_default ? ",DEFAULT=YES" : "") + ",AUTOSELECT=YES,FORCED=NO,URI=\"" +
                s.playlist_path.substr(1) + "\"\n";
    text +=
        "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"English CC\",LANGUAGE=\"en\",INSTREAM-ID=\"CC1\"\n"
        "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"angles\",NAME=\"Angle 2\",URI=\"decoy/angle2.m3u8\"\n";
    for (std::size_t i = 0; i < site.variants.size(); ++i) {
        const auto& v = site.variants[i];
        const bool low = i == 2;
        // A variant's rates count its sound too: the group's largest.
        const Rate& sound = low ? audio[2] : audio[0].peak > audio[1].peak ? audio[0] : audio[1];
        char line[512];
        std::snprintf(line, sizeof line,
                      "#EXT-X-STREAM-INF:BANDWIDTH=%llu,AVERAGE-BANDWIDTH=%llu,RESOLUTION=%dx%d,FRAME-RATE=%d.000,"
                      "CODECS=\"%s\",AUDIO=\"%s\"%s\n%s\n",
                      static_cast<unsigned long long>(video[i].peak + sound.peak),
                      static_cast<unsigned long long>(video[i].average + sound.average), v.width, v.height,
                      v.frame_rate, VARIANTS[i].codecs, low ? "aac-low" : "aac",
                      low ? ",CLOSED-CAPTIONS=NONE" : ",SUBTITLES=\"subs\",CLOSED-CAPTIONS=\"cc\"",
                      v.playlist_path.substr(1).c_str());
        text += line;
    }
    return text + "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000000,RESOLUTION=1280x720,CODECS=\"avc1.64001f\","
                  "URI=\"decoy/iframe.m3u8\"\n";
}

ChoiceSite make_site()
{
    const fs::path dir = store();
    ChoiceSite site;
    site.source = make_source(dir);
    site.decoy_paths = {"/decoy/angle2.m3u8", "/decoy/iframe.m3u8"};
    std::vector<Rate> video_rates;
    std::vector<double> durations;
    for (std::size_t i = 0; i < std::size(VARIANTS); ++i) {
        const auto& spec = VARIANTS[i];
        const std::string name = std::to_string(spec.height);
        const Cut video = cut(site.source, QString("0:%1").arg(i), dir / "video" / name);
        ChoiceSite::Variant variant{"/video/" + name + "/index.m3u8", spec.width, spec.height, spec.rate, {}, {}};
        variant.segment_paths = add_stream(site, "/video/" + name, dir / "video" / name, video, variant.video);
        const std::uint64_t start = first_video_pts(variant.video);
        if (i > 0 && start != site.video_start_ticks)
            throw std::runtime_error("choice site: the variants do not start together");
        site.video_start_ticks = start;
        video_rates.push_back(rate_of(dir / "video" / name, video));
        durations = video.durations;
        site.variants.push_back(std::move(variant));
    }
    std::vector<Rate> audio_rates;
    for (std::size_t i = 0; i < std::size(AUDIO); ++i) {
        const auto& spec = AUDIO[i];
        const fs::path part = dir / "audio" / spec.dir;
        const Cut sound = cut(site.source, QString("0:%1").arg(std::size(VARIANTS) + i), part);
        ChoiceSite::Audio audio{std::string("/audio/") + spec.dir + "/index.m3u8",
                                spec.group,
                                spec.name,
                                spec.language ? std::optional<std::string>(spec.language) : std::nullopt,
                                spec.is_default,
                                spec.sample_rate,
                                {},
                                {}};
        audio.segment_paths = add_stream(site, std::string("/audio/") + spec.dir, part, sound, audio.audio);
        audio_rates.push_back(rate_of(part, sound));
        site.audio.push_back(std::move(audio));
    }
    for (const double d : durations)
        site.duration += d;
    add_subtitles(site, "en", "English", "en", true, english_segments(site.video_start_ticks), durations,
                  {{0.5, 1.5, "Hello from the test site"},
                   {1.8, 2.6, "Across the boundary"},
                   {3.0, 3.9, "<i>Second</i> segment & more"},
                   {4.25, 5.25, "Third segment\nTwo lines"}});
    add_subtitles(site, "fr", "Français", "fr", false, french_segments(site.video_start_ticks), durations,
                  {{0.7, 1.9, "Bonjour « tout le monde »"}, {2.2, 3.4, "Deuxième segment"}});
    site.bodies[site.master_path] = master_playlist(site, video_rates, audio_rates);
    return site;
}

std::string content_type(const std::string& path)
{
    if (path.ends_with(".m3u8"))
        return "application/vnd.apple.mpegurl";
    if (path.ends_with(".vtt"))
        return "text/vtt; charset=utf-8";
    return "video/mp2t";
}

} // namespace

const ChoiceSite& choice_site()
{
    static const ChoiceSite* site = new ChoiceSite(make_site());
    return *site;
}

std::vector<ChoiceSite::Cue> read_srt(const std::string& text)
{
    static const std::regex cue(
        R"((\d+):(\d\d):(\d\d),(\d{3}) --> (\d+):(\d\d):(\d\d),(\d{3})\r?\n([\s\S]*?)(?:\r?\n\r?\n|$))");
    const auto seconds = [](const std::smatch& m, int at) {
        return std::stoi(m[at]) * 3600 + std::stoi(m[at + 1]) * 60 + std::stoi(m[at + 2]) +
               std::stoi(m[at + 3]) / 1000.0;
    };
    std::vector<ChoiceSite::Cue> cues;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), cue); it != std::sregex_iterator(); ++it)
        cues.push_back({seconds(*it, 1), seconds(*it, 5), std::regex_replace((*it)[9].str(), std::regex("\r"), "")});
    return cues;
}

::testing::AssertionResult same_cues(const std::vector<ChoiceSite::Cue>& got,
                                     const std::vector<ChoiceSite::Cue>& expected, double offset, double tolerance)
{
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << got.size() << " cues, the source has " << expected.size();
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double start = got[i].start - offset;
        const double end = got[i].end - offset;
        if (got[i].text != expected[i].text || std::abs(start - expected[i].start) > tolerance ||
            std::abs(end - expected[i].end) > tolerance)
            return ::testing::AssertionFailure()
                   << "cue " << i << ": \"" << got[i].text << "\" " << start << " -> " << end << ", the source has \""
                   << expected[i].text << "\" " << expected[i].start << " -> " << expected[i].end;
    }
    return ::testing::AssertionSuccess();
}

double first_picture_time(const fs::path& mp4)
{
    const auto json =
        nlohmann::json::parse(run(system_ffprobe(), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                     "packet=pts_time", "-of", "json", q(mp4)}));
    double first = 1e9;
    for (const auto& packet : json.at("packets"))
        first = std::min(first, std::stod(packet.value("pts_time", "1e9")));
    return first;
}

std::vector<ChoiceSite::Cue> mp4_subtitle_cues(const fs::path& mp4, int index)
{
    return read_srt(
        run(system_ffmpeg(), {"-v", "error", "-i", q(mp4), "-map", QString("0:s:%1").arg(index), "-f", "srt", "-"}));
}
void serve(LocalHttpServer& server, const ChoiceSite& site)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    for (const auto& [path, body] : site.bodies) {
        const std::string pattern = std::regex_replace(path, special, R"(\$&)");
        server.server().Get(
            pattern, [&body = body, type = content_type(path)](const httplib::Request&, httplib::Response& response) {
                response.set_content(body, type);
            });
    }
}

} // namespace larkspan::test
