#pragma once
// What the task store keeps of a task and of its plan. Plain values: the
// store copies them in and out, nothing holds on to them.
#include <cstdint>
#include <optional>
#include <string>

namespace larkspan {

// One task as the list shows it. Secrets (cookies, authorization values)
// are never part of it: they live in the system's secret store.
struct StoredTask {
    std::string task_name; // the key
    std::string m3u8_url;
    std::string save_filename;
    std::optional<std::string> site_referer;
    std::optional<std::string> page_url;
    std::string status; // task_status_value() of the state
    double progress = 0.0;
    std::string output_file; // empty: none yet
    std::string temp_dir;    // empty: none
    std::uint64_t bytes_done = 0;
    std::optional<std::uint64_t> bytes_total;
    std::string error_message;
    bool live = false;
    // The choice, preferences and limits of the task as JSON written by the
    // engine; the store does not read it.
    std::string options_json = "{}";
    // Which program made it ("window" or "cli"): each lists only its own.
    std::string owner;
    std::int64_t created_at = 0;  // seconds since the epoch
    std::int64_t finished_at = 0; // 0: not finished

    friend bool operator==(const StoredTask&, const StoredTask&) = default;
};

// What identifies a segment across runs. URLs carry tokens that expire, so
// they are not part of it.
struct SegmentIdentity {
    std::int64_t media_sequence = 0;
    std::int64_t discontinuity_sequence = 0;
    // Microseconds, so that the comparison is exact.
    std::int64_t duration_us = 0;
    std::optional<std::uint64_t> range_length;
    std::optional<std::uint64_t> range_offset;
    // The key's method and IV as written, and the key URI without its query.
    std::string key_reference;

    friend bool operator==(const SegmentIdentity&, const SegmentIdentity&) = default;
};

// One segment of a track's plan and, once finished, where its bytes are.
struct PlannedSegment {
    int track = 0;    // 0 the picture (or the only track), then the renditions
    int position = 0; // playlist order within the track
    SegmentIdentity identity;
    bool done = false;
    std::string file; // relative to the task's temporary folder
    std::uint64_t size = 0;
    std::string sha256; // lower-case hex of the bytes on disk

    friend bool operator==(const PlannedSegment&, const PlannedSegment&) = default;
};

} // namespace larkspan
