#include "task_manager/detail_line_store.h"

#include <bit>
#include <stdexcept>

namespace larkspan {

// Chunk k holds FIRST_CHUNK << k lines and starts at FIRST_CHUNK * (2^k - 1).
std::size_t DetailLineStore::chunk_of(std::size_t index)
{
    return static_cast<std::size_t>(std::bit_width(index / FIRST_CHUNK + 1)) - 1;
}

std::size_t DetailLineStore::chunk_start(std::size_t chunk)
{
    return FIRST_CHUNK * ((std::size_t{1} << chunk) - 1);
}

DetailLineStore::~DetailLineStore()
{
    for (auto& chunk : chunks_)
        delete[] chunk.load(std::memory_order_relaxed);
}

bool DetailLineStore::try_append(std::size_t expected_size, Line line)
{
    std::lock_guard lock(append_mutex_);
    if (size_ != expected_size)
        return false;
    const std::size_t chunk = chunk_of(size_);
    if (chunk >= MAX_CHUNKS)
        throw std::length_error("running log too long");
    Line* lines = chunks_[chunk].load(std::memory_order_relaxed);
    if (lines == nullptr) {
        lines = new Line[FIRST_CHUNK << chunk];
        chunks_[chunk].store(lines, std::memory_order_release);
    }
    lines[size_ - chunk_start(chunk)] = std::move(line);
    ++size_;
    return true;
}

const std::string& DetailLineStore::at(std::size_t index) const
{
    const std::size_t chunk = chunk_of(index);
    const Line* lines = chunks_[chunk].load(std::memory_order_acquire);
    return *lines[index - chunk_start(chunk)];
}

std::shared_ptr<DetailLineStore> DetailLineStore::clone_prefix(std::size_t count) const
{
    auto copy = std::make_shared<DetailLineStore>();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t chunk = chunk_of(i);
        copy->try_append(i, chunks_[chunk].load(std::memory_order_acquire)[i - chunk_start(chunk)]);
    }
    return copy;
}

} // namespace larkspan
