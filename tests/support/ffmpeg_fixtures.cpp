#include "support/ffmpeg_fixtures.h"

#include "support/temp_dir.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace fs = std::filesystem;

namespace larkspan::test {

namespace {

fs::path find_on_path(const char* name)
{
    return fs::path(QStandardPaths::findExecutable(QString::fromLatin1(name)).toStdString());
}

QString q(const fs::path& path)
{
    return QString::fromStdString(path.string());
}

// Runs a program to its end; its standard output, or throws with its errors.
std::string run(const fs::path& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(q(program), arguments);
    if (!process.waitForStarted(-1) || !process.waitForFinished(120000) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error(program.string() + " failed: " + process.readAllStandardError().toStdString());
    }
    return process.readAllStandardOutput().toStdString();
}

} // namespace

fs::path system_ffmpeg()
{
    return find_on_path("ffmpeg");
}

fs::path system_ffprobe()
{
    return find_on_path("ffprobe");
}

std::vector<fs::path> make_ts_segments(const fs::path& directory, int count, int seconds_each,
                                       const std::string& audio_codec)
{
    fs::create_directories(directory);
    const QString total = QString::number(count * seconds_each);
    const QString fps = "25";
    run(system_ffmpeg(), {"-hide_banner",
                          "-loglevel",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc=duration=" + total + ":size=160x120:rate=" + fps,
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:sample_rate=44100:duration=" + total,
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-g",
                          fps,
                          "-keyint_min",
                          fps,
                          "-sc_threshold",
                          "0",
                          "-c:a",
                          QString::fromStdString(audio_codec),
                          "-b:a",
                          "64k",
                          "-f",
                          "segment",
                          "-segment_time",
                          QString::number(seconds_each),
                          "-segment_format",
                          "mpegts",
                          q(directory / "segment_%04d.ts")});
    std::vector<fs::path> segments;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "segment_%04d.ts", i);
        if (!fs::exists(directory / name))
            throw std::runtime_error(std::string("segment not made: ") + name);
        segments.push_back(directory / name);
    }
    return segments;
}

MediaInfo probe_media(const fs::path& file)
{
    const auto json = nlohmann::json::parse(
        run(system_ffprobe(),
            {"-v", "error", "-show_entries", "format=duration,format_name:stream=codec_type", "-of", "json", q(file)}));
    MediaInfo info;
    for (const auto& stream : json.value("streams", nlohmann::json::array())) {
        const std::string type = stream.value("codec_type", "");
        info.video_streams += type == "video";
        info.audio_streams += type == "audio";
    }
    const auto& format = json.at("format");
    info.duration_seconds = std::stod(format.value("duration", "0"));
    info.format_name = format.value("format_name", "");
    return info;
}

void write_shell_script(const fs::path& file, const std::string& body)
{
    write_file(file, "#!/bin/sh\n" + body + "\n");
    fs::permissions(file, static_cast<fs::perms>(0755));
}

} // namespace larkspan::test
