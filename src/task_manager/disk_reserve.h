#pragma once
// The room a recording needs to go on: a few of its largest segments (those
// being downloaded, those on disk before FFmpeg has them, and the fragment
// FFmpeg is writing) plus the trailer that a plain MP4 of the recording's
// length gets. A recording stops and keeps what it has while the disk still
// holds that much.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace larkspan {

class DiskReserve {
public:
    // Segments counted beyond the workers' own.
    static constexpr std::uint64_t EXTRA_SEGMENTS = 3;
    // Room for the file system and the files around the recording.
    static constexpr std::uint64_t BASE_BYTES = 256u << 10;

    explicit DiskReserve(std::size_t workers) : workers_(workers) {}

    // A segment of `bytes` reached the disk. Any thread.
    void segment_written(std::uint64_t bytes);
    // What must stay free after `recorded_seconds` of recording.
    std::uint64_t needed(double recorded_seconds) const;
    // The trailer (index) of a plain MP4 of that length: about 16 bytes per
    // sample, with up to 60 pictures and 50 sound frames a second.
    static std::uint64_t trailer_estimate(double recorded_seconds);

private:
    std::size_t workers_;
    std::atomic<std::uint64_t> largest_{0};
};

// Bytes the user may still write on the file system that holds `path`.
std::optional<std::uint64_t> available_space(const std::filesystem::path& path);

} // namespace larkspan
