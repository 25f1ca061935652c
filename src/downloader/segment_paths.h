#pragma once
// The planned path of every segment of a run, in playlist order: the run's
// folder once and each segment's file name, the names packed in one text.
// A long presentation plans one path per segment, where a path object (or
// the whole path as text) of each would cost several times as much.
//
// One thread appends while others read (a live playlist grows while its
// segments download): every member may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

class SegmentPaths {
public:
    SegmentPaths() = default;
    SegmentPaths(const SegmentPaths& other);
    SegmentPaths& operator=(const SegmentPaths& other);
    ~SegmentPaths() = default;

    // Empties the list; the paths that follow lie in `folder`.
    void reset(std::filesystem::path folder);
    void clear();
    // Appends the path of a file named `name` (native text) in the folder.
    void push_back(std::filesystem::path::string_type name);

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // index < size()
    std::filesystem::path operator[](std::size_t index) const;
    std::filesystem::path folder() const;

private:
    using Text = std::filesystem::path::string_type;

    mutable std::mutex mutex_;
    std::filesystem::path folder_;
    Text names_;                      // every name, one after the other
    std::vector<std::uint32_t> ends_; // where each name ends in names_
};

} // namespace larkspan
