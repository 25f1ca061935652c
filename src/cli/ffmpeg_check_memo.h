#pragma once
// larkspan-dl runs once per download, and FFmpeg's check (a run of
// "ffmpeg -version") costs a few hundred milliseconds of each run. An
// executable that passed it is remembered by path, size and time of change;
// any change to the file means a new check.
#include <filesystem>

namespace larkspan::cli {

class FFmpegCheckMemo {
public:
    explicit FFmpegCheckMemo(std::filesystem::path file);

    // True when `executable` is the remembered one, unchanged since.
    bool passed(const std::filesystem::path& executable) const;
    // Remembers `executable` as passed; a failure to write is ignored.
    void remember(const std::filesystem::path& executable) const;

private:
    std::filesystem::path file_;
};

} // namespace larkspan::cli
