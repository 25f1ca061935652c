#pragma once
// Puts the finished MP4 at its final name, also across file systems, so that
// the final name never holds a cut file and the complete video is never lost.
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace larkspan {

// What the user reads: the output, the cause in plain words and where the
// complete video is kept.
class FinalMoveError : public std::runtime_error {
public:
    FinalMoveError(const std::string& text, std::filesystem::path kept);
    const std::filesystem::path& kept() const noexcept { return kept_; }

private:
    std::filesystem::path kept_;
};

using FileStep = std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Copies `from` into a new file `to` and has its bytes on the disk before it
// returns (flushed and synced). Throws std::filesystem::filesystem_error.
void copy_and_sync(const std::filesystem::path& from, const std::filesystem::path& to);

struct FinalMoveSteps {
    // Fails with std::errc::cross_device_link between file systems.
    FileStep rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
        std::filesystem::rename(from, to);
    };
    FileStep copy = copy_and_sync;
};

// Puts `merged` at `output_file`. Same file system: a rename. Otherwise a
// copy to ".NAME.part" in the destination folder, synced, then renamed into
// place. On any failure the partial copy (and an empty file holding the
// output's name) is removed, `merged` moves to a free name in `keep_dir` (the
// output's file name, numbered like get_unique_filename, else merged's own
// name; `keep_dir` must be on merged's file system) and FinalMoveError is
// thrown naming where it is: the caller must not remove that file.
void move_into_place(const std::filesystem::path& merged, const std::filesystem::path& output_file,
                     const std::filesystem::path& keep_dir, const FinalMoveSteps& steps = {});

} // namespace larkspan
