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

// What an encrypted segment (or a run with a key of its own) needs besides
// its address; most segments have none of it.
struct SegmentKeying {
    OptionalText key;
    OptionalText iv;
    OptionalText key_url; // still to be fetched
    std::optional<SequenceNumber> sequence;
    // The key's URL once the run's key store was asked for it (on the first
    // attempt); kept for fetching the key once more when it does not decrypt.
    OptionalText key_source;
    bool key_looked_up = false;
};

// One per segment, and a long presentation holds one per segment of every
// track: only what every segment needs is held here. The output path is the
// run's entry at `index` of segment_output_paths.
struct SegmentDownloader::WorkItem {
    std::size_t index = 0;
    std::string segment_uri;
    std::unique_ptr<SegmentKeying> keying; // none: stored as downloaded
    std::optional<ByteRange> byte_range;
    int failures = 0;      // failed attempts so far
    int soft_failures = 0; // of which error pages answered as if they were media

    SegmentKeying& keys()
    {
        if (!keying)
            keying = std::make_unique<SegmentKeying>();
        return *keying;
    }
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
