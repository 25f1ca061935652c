#pragma once
// The record's path of every segment of a run: the downloader's packed list,
// shared by every copy of the record, so that a copy costs one reference
// count and a finished task keeps a few bytes per segment, not a path each.
#include "downloader/segment_paths.h"

#include <cstddef>
#include <filesystem>
#include <memory>

namespace larkspan {

class SegmentFileList {
public:
    SegmentFileList() = default;
    explicit SegmentFileList(const SegmentPaths& paths) : paths_(std::make_shared<const SegmentPaths>(paths)) {}

    std::size_t size() const { return paths_ ? paths_->size() : 0; }
    bool empty() const { return size() == 0; }
    // index < size()
    std::filesystem::path operator[](std::size_t index) const { return (*paths_)[index]; }

private:
    std::shared_ptr<const SegmentPaths> paths_;
};

} // namespace larkspan
