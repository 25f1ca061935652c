#pragma once
// Append-only storage behind DetailLines. Stored lines never move or change,
// so readers reach any line below the size they were handed without a lock
// while one writer appends: chunks double in size and the chunk table is
// fixed, so nothing is ever reallocated.
//
// A line's text is packed into blocks of text shared by many lines: a long
// presentation logs a line per segment, and a string object of its own for
// each would cost about twice the text.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace larkspan {

class DetailLineStore {
public:
    DetailLineStore() = default;
    ~DetailLineStore();
    DetailLineStore(const DetailLineStore&) = delete;
    DetailLineStore& operator=(const DetailLineStore&) = delete;

    // Appends a copy of `line` at index `expected_size`; false (nothing
    // stored) when the store has grown past that size already, i.e. another
    // copy appended first.
    bool try_append(std::size_t expected_size, std::string_view line);
    // index < a size this caller saw. Valid as long as the store lives.
    std::string_view at(std::size_t index) const;
    // A new store holding the first `count` lines.
    std::shared_ptr<DetailLineStore> clone_prefix(std::size_t count) const;

private:
    struct Entry {
        const char* text = nullptr;
        std::uint32_t size = 0;
    };
    static constexpr std::size_t FIRST_CHUNK = 64;
    static constexpr std::size_t MAX_CHUNKS = 48;
    static constexpr std::size_t TEXT_BLOCK = 64 * 1024;

    static std::size_t chunk_of(std::size_t index);
    static std::size_t chunk_start(std::size_t chunk);
    // Room for `size` bytes of text that never moves; under append_mutex_.
    char* text_room(std::size_t size);

    std::array<std::atomic<Entry*>, MAX_CHUNKS> chunks_{};
    std::mutex append_mutex_;
    std::size_t size_ = 0; // guarded by append_mutex_
    // Guarded by append_mutex_; readers reach the text through their entries.
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_text_ = nullptr;
    std::size_t free_size_ = 0;
};

} // namespace larkspan
