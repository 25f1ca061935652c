#pragma once
// The state of one download run that the downloader's files share: the work
// items and the schedule of the workers. Internal to the downloader.
#include "downloader/key_store.h"
#include "downloader/optional_text.h"
#include "downloader/segment_downloader.h"
#include "downloader/segment_fetcher.h"
#include "downloader/segment_namer.h"
#include "downloader/work_schedule.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace larkspan {

struct SegmentDownloader::WorkItem {
    std::size_t index = 0;
    // The item's entry of segment_output_paths (which never moves): one
    // text per segment, where a path object of its own would cost several
    // times as much.
    struct OutputPath {
        const std::filesystem::path::string_type* text = nullptr;
        operator std::filesystem::path() const { return text ? std::filesystem::path(*text) : std::filesystem::path(); }
    };
    std::string segment_uri;
    OutputPath output_path;
    OptionalText key;
    OptionalText iv;
    OptionalText key_url; // still to be fetched
    std::optional<SequenceNumber> sequence;
    std::optional<ByteRange> byte_range;
    // The key's URL once the run's key store was asked for it (on the first
    // attempt); kept for fetching the key once more when it does not decrypt.
    OptionalText key_source;
    bool key_looked_up = false;
    int failures = 0;      // failed attempts so far
    int soft_failures = 0; // of which error pages answered as if they were media
};

struct SegmentDownloader::RunState {
    std::filesystem::path output_dir;
    std::optional<std::string> encryption_key;
    KeyCache own_keys;
    std::unique_ptr<KeyStore> keys;
    std::unique_ptr<SegmentFetcher> fetcher;
    SegmentNamer namer;
    std::mutex items_mutex; // guards the deque's shape; an item is touched by one worker at a time
    std::deque<WorkItem> items;
    WorkSchedule schedule;
    std::vector<std::thread> workers;
    std::atomic<std::uint64_t> in_flight_bytes{0};
};

} // namespace larkspan
