#include "task_manager/detail_line_store.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

char* DetailLineStore::text_room(std::size_t size)
{
    if (size > free_size_) {
        // A line longer than a block gets one of its own; the rest of the
        // current block stays in use for the lines that follow.
        const std::size_t block = std::max(size, TEXT_BLOCK);
        blocks_.push_back(std::make_unique<char[]>(block));
        if (block > TEXT_BLOCK)
            return blocks_.back().get();
        free_text_ = blocks_.back().get();
        free_size_ = block;
    }
    char* room = free_text_;
    free_text_ += size;
    free_size_ -= size;
    return room;
}

bool DetailLineStore::try_append(std::size_t expected_size, std::string_view line)
{
    std::lock_guard lock(append_mutex_);
    if (size_ != expected_size)
        return false;
    const std::size_t chunk = chunk_of(size_);
    if (chunk >= MAX_CHUNKS || line.size() > UINT32_MAX)
        throw std::length_error("running log too long");
    Entry* entries = chunks_[chunk].load(std::memory_order_relaxed);
    if (entries == nullptr) {
        entries = new Entry[FIRST_CHUNK << chunk];
        chunks_[chunk].store(entries, std::memory_order_release);
    }
    char* text = text_room(line.size());
    if (!line.empty())
        std::memcpy(text, line.data(), line.size());
    entries[size_ - chunk_start(chunk)] = Entry{text, static_cast<std::uint32_t>(line.size())};
    ++size_;
    return true;
}

std::string_view DetailLineStore::at(std::size_t index) const
{
    const std::size_t chunk = chunk_of(index);
    const Entry& entry = chunks_[chunk].load(std::memory_order_acquire)[index - chunk_start(chunk)];
    return {entry.text, entry.size};
}

std::shared_ptr<DetailLineStore> DetailLineStore::clone_prefix(std::size_t count) const
{
    auto copy = std::make_shared<DetailLineStore>();
    for (std::size_t i = 0; i < count; ++i)
        copy->try_append(i, at(i));
    return copy;
}

} // namespace larkspan
