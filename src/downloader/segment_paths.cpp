#include "downloader/segment_paths.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace larkspan {

SegmentPaths::SegmentPaths(const SegmentPaths& other)
{
    *this = other;
}

SegmentPaths& SegmentPaths::operator=(const SegmentPaths& other)
{
    if (this == &other)
        return *this;
    std::scoped_lock lock(mutex_, other.mutex_);
    folder_ = other.folder_;
    names_ = other.names_;
    ends_ = other.ends_;
    return *this;
}

void SegmentPaths::reset(fs::path folder)
{
    std::lock_guard lock(mutex_);
    folder_ = std::move(folder);
    Text().swap(names_);
    std::vector<std::uint32_t>().swap(ends_);
}

void SegmentPaths::clear()
{
    reset({});
}

void SegmentPaths::push_back(Text name)
{
    std::lock_guard lock(mutex_);
    if (names_.size() + name.size() > UINT32_MAX)
        throw std::length_error("segment names too long");
    names_ += name;
    ends_.push_back(static_cast<std::uint32_t>(names_.size()));
}

std::size_t SegmentPaths::size() const
{
    std::lock_guard lock(mutex_);
    return ends_.size();
}

fs::path SegmentPaths::operator[](std::size_t index) const
{
    std::lock_guard lock(mutex_);
    const std::size_t begin = index == 0 ? 0 : ends_.at(index - 1);
    return folder_ / Text(names_, begin, ends_.at(index) - begin);
}

fs::path SegmentPaths::folder() const
{
    std::lock_guard lock(mutex_);
    return folder_;
}

} // namespace larkspan
