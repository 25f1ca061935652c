// Downloading what was chosen from a master playlist: only the chosen
// playlists are requested, the MP4 holds the chosen variant's picture, each
// chosen sound track (in order, named) and each subtitle track on the
// picture's timeline, and the .srt files beside it hold the same cues.
#include "engine_fixture.h"
#include "m3u8_handler/presentation_description.h"
#include "support/choice_site.h"
#include "support/media_check.h"

#include <QProcess>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace larkspan;
using namespace larkspan::test;

namespace {

// Returns what the tool printed. A tool that cannot start, takes longer than two minutes or exits
// with an error throws, which fails the calling test.
std::string run_tool(const fs::path& program, const QStringList& args)
{
    QProcess process;
    process.start(QString::fromStdString(program.string()), args);
    if (!process.waitForFinished(120000) || process.exitCode() != 0)
        throw std::runtime_error(program.string() + " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput().toStdString();
}

// One stream of the MP4 alone, to compare its packets with its source.
fs::path extract(const fs::path& mp4, const std::string& stream, const TempDir& dir)
{
    // Builds the name from the type letter and the index, so "0:a:1" becomes stream_a1.mp4. The
    // specifier must have exactly this form, with a one-letter type.
    const fs::path out = dir.path() / ("stream_" + stream.substr(2, 1) + stream.substr(4) + ".mp4");
    run_tool(system_ffmpeg(), {"-v", "error", "-y", "-i", QString::fromStdString(mp4.string()), "-map",
                               QString::fromStdString(stream), "-c", "copy", QString::fromStdString(out.string())});
    return out;
}

struct StreamTags {
    std::string type;
    std::string language;
    std::string title;
    int is_default = 0;
};

// Lists the streams in file order, which the tests rely on to check track order. The track title
// is read from handler_name, and a missing tag becomes an empty string.
std::vector<StreamTags> streams_of(const fs::path& mp4)
{
    const auto json = nlohmann::json::parse(
        run_tool(system_ffprobe(), {"-v", "error", "-show_entries",
                                    "stream=codec_type:stream_tags=language,handler_name:stream_disposition=default",
                                    "-of", "json", QString::fromStdString(mp4.string())}));
    std::vector<StreamTags> result;
    for (const auto& s : json["streams"]) {
        const auto tags = s.value("tags", nlohmann::json::object());
        result.push_back({s["codec_type"], tags.value("language", ""), tags.value("handler_name", ""),
                          s["disposition"].value("default", 0)});
    }
    return result;
}

std::string read_text(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ChoiceDownload : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        serve(server, site);
        server.start();
        // Parsed against the same URL the task is given, so the variant URIs in the description
        // can be compared with those uri() builds.
        description = describe_playlist(site.bodies.at(site.master_path), server.url(site.master_path));
    }

    // Downloads the master playlist with the given options and waits for the end. Callers assert
    // the status themselves before they look at the output.
    TaskInfo run(const TaskOptions& options)
    {
        auto manager = make_manager();
        const std::string name =
            manager->create_task(server.url(site.master_path), "chosen", std::nullopt, std::nullopt, options);
        manager->start_task(name);
        return wait_until_finished(*manager, name);
    }

    std::string uri(const std::string& path) const { return server.url(path); }

    // Every playlist the site has, but those expected, was never asked for.
    void only_requested(const std::vector<std::string>& expected)
    {
        // Decoys are listed along with the real playlists, so a request for one of them shows up
        // as a failure.
        std::vector<std::string> playlists = site.decoy_paths;
        for (const auto& v : site.variants)
            playlists.push_back(v.playlist_path);
        for (const auto& a : site.audio)
            playlists.push_back(a.playlist_path);
        for (const auto& s : site.subtitles)
            playlists.push_back(s.playlist_path);
        for (const auto& path : playlists) {
            const bool wanted = std::find(expected.begin(), expected.end(), path) != expected.end();
            // Works both ways: an unwanted playlist that was fetched fails, and so does a wanted
            // one that was not. How often a playlist was fetched does not matter.
            EXPECT_EQ(server.request_count(path) > 0, wanted) << path;
        }
    }

    const ChoiceSite& site = choice_site();
    LocalHttpServer server;
    PresentationDescription description;
    TempDir scratch{"lk-choice"};
};

TEST_F(ChoiceDownload, ChosenVariantSoundTracksAndSubtitles)
{
    TaskOptions options;
    PresentationChoice choice;
    choice.variant_uri = uri(site.variants[0].playlist_path);
    choice.audio_uris = {uri(site.audio[1].playlist_path), uri(site.audio[0].playlist_path)}; // de first
    // Sound and subtitles are both chosen against the site's order, index 1 before 0, so tracks
    // written in site order would fail the checks below.
    choice.subtitle_uris = {uri(site.subtitles[1].playlist_path), uri(site.subtitles[0].playlist_path)};
    choice.also_save_srt = true;
    options.choice = choice;
    const TaskInfo task = run(options);
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;

    only_requested({site.variants[0].playlist_path, site.audio[1].playlist_path, site.audio[0].playlist_path,
                    site.subtitles[0].playlist_path, site.subtitles[1].playlist_path});
    // Each stream is extracted first because the check groups packets by media type, and the two
    // sound tracks would otherwise be counted as one.
    EXPECT_TRUE(holds_exactly(extract(task.output_file, "0:v:0", scratch), {site.variants[0].video}));
    EXPECT_TRUE(holds_exactly(extract(task.output_file, "0:a:0", scratch), {site.audio[1].audio}));
    EXPECT_TRUE(holds_exactly(extract(task.output_file, "0:a:1", scratch), {site.audio[0].audio}));
    EXPECT_EQ(decode_errors(task.output_file), "");

    const auto streams = streams_of(task.output_file);
    // One picture, two sound tracks and two subtitle tracks. The loop below reads up to index 4,
    // so a wrong count has to stop the test here.
    ASSERT_EQ(streams.size(), 5u);
    // The default flag is expected on the first sound track but on the second subtitle track, so
    // position alone does not explain it.
    const StreamTags expected[] = {{"audio", "deu", "Deutsch", 1},
                                   {"audio", "eng", "English", 0},
                                   {"subtitle", "fra", "Français", 0},
                                   {"subtitle", "eng", "English", 1}};
    // Stream 0 is the picture, hence the index i + 1.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(streams[i + 1].type, expected[i].type) << i;
        EXPECT_EQ(streams[i + 1].language, expected[i].language) << i;
        EXPECT_EQ(streams[i + 1].title, expected[i].title) << i;
        EXPECT_EQ(streams[i + 1].is_default, expected[i].is_default) << i;
    }

    const double frame = 1.0 / site.variants[0].frame_rate;
    // Cues are compared relative to the first picture's time in the output, which need not be
    // zero.
    const double picture = first_picture_time(task.output_file);
    const fs::path dir = task.output_file.parent_path();
    const std::string stem = task.output_file.stem().string();
    for (int i = 0; i < 2; ++i) {
        // Undoes the reversed choice: track 0 is compared with subtitles[1], track 1 with
        // subtitles[0].
        const auto& source = site.subtitles[1 - i];
        EXPECT_TRUE(same_cues(mp4_subtitle_cues(task.output_file, i), source.cues, picture, frame)) << source.name;
        const fs::path srt = dir / (stem + "." + source.language + ".srt");
        // SRT times have millisecond precision, so the tolerance is two milliseconds here instead
        // of the frame length used for the MP4 track.
        EXPECT_TRUE(same_cues(read_srt(read_text(srt)), source.cues, picture, 0.002)) << srt;
    }
    // Joined into one text so that the label can be searched for at once and a failure prints the
    // whole log.
    std::string lines;
    for (const auto& line : task.detail_lines.to_vector())
        lines += line + "\n";
    // The label comes from the parsed description, found by the chosen URI, so the test does not
    // repeat its wording.
    const auto variant = std::find_if(description.variants.begin(), description.variants.end(),
                                      [&](const VariantDescription& v) { return v.uri == choice.variant_uri; });
    ASSERT_NE(variant, description.variants.end());
    EXPECT_NE(lines.find(variant->label), std::string::npos) << lines;
}

// No choice and no preference: what a download has always taken.
TEST_F(ChoiceDownload, WithoutAChoiceTheBestVariantAndTheDefaultSound)
{
    const TaskInfo task = run({});
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    const auto& best = site.variants[1];
    // No subtitle playlist is in the list, so fetching one without being asked fails the test.
    only_requested({best.playlist_path, site.audio[0].playlist_path});
    EXPECT_TRUE(holds_exactly(extract(task.output_file, "0:v:0", scratch), {best.video}));
    EXPECT_TRUE(holds_exactly(extract(task.output_file, "0:a:0", scratch), {site.audio[0].audio}));
    const auto streams = streams_of(task.output_file);
    // One picture and one sound track; a subtitle track would make it three.
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[1].language, "eng");
}

// Preferences choose when no choice is given: the smallest picture takes
// its own sound group (a rendition without a language) and, having no
// subtitles group, no subtitles whatever the languages wanted.
TEST_F(ChoiceDownload, PreferencesChooseWhenNoChoiceIsGiven)
{
    TaskOptions options;
    options.preferences.quality = PreferredQuality::Smallest;
    options.preferences.languages = {"fr", "de"};
    const TaskInfo task = run(options);
    ASSERT_EQ(task.status, TaskStatus::COMPLETED) << task.error_message;
    // Leaving the subtitle playlists out also proves that the wanted "fr" did not cause a request
    // for one.
    only_requested({site.variants[2].playlist_path, site.audio[2].playlist_path});
    EXPECT_TRUE(holds_exactly(extract(task.output_file, "0:v:0", scratch), {site.variants[2].video}));
    EXPECT_TRUE(holds_exactly(extract(task.output_file, "0:a:0", scratch), {site.audio[2].audio}));
    const auto streams = streams_of(task.output_file);
    ASSERT_EQ(streams.size(), 2u);
    // This rendition has no language to check, so its title identifies it.
    EXPECT_EQ(streams[1].title, "Commentary");
}

} // namespace
