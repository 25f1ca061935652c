#pragma once
// Append-only storage behind DetailLines. Stored lines never move or change,
// so readers reach any line below the size they were handed without a lock
// while one writer appends: chunks double in size and the chunk table is
// fixed, so nothing is ever reallocated.
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace larkspan {

class DetailLineStore {
public:
    using Line = std::shared_ptr<const std::string>;

    DetailLineStore() = default;
    ~DetailLineStore();
    DetailLineStore(const DetailLineStore&) = delete;
    DetailLineStore& operator=(const DetailLineStore&) = delete;

    // Appends at index `expected_size`; false (nothing stored) when the store
    // has grown past that size already, i.e. another copy appended first.
    bool try_append(std::size_t expected_size, Line line);
    // index < a size this caller saw.
    const std::string& at(std::size_t index) const;
    // A new store holding the first `count` lines.
    std::shared_ptr<DetailLineStore> clone_prefix(std::size_t count) const;

private:
    static constexpr std::size_t FIRST_CHUNK = 64;
    static constexpr std::size_t MAX_CHUNKS = 48;

    static std::size_t chunk_of(std::size_t index);
    static std::size_t chunk_start(std::size_t chunk);

    std::array<std::atomic<Line*>, MAX_CHUNKS> chunks_{};
    std::mutex append_mutex_;
    std::size_t size_ = 0; // guarded by append_mutex_
};

} // namespace larkspan
