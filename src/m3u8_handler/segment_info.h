#pragma once
// One media segment of a playlist and the key attributes in effect for it.
#include "m3u8_handler/sequence_number.h"
#include "m3u8_handler/shared_key_info.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace larkspan {

struct KeyInfo {
    std::optional<std::string> method;                   // as written, e.g. "AES-128" or "NONE"
    std::optional<std::string> uri;                      // absolute
    std::optional<std::string> iv;                       // as written, e.g. "0x0123..."
    std::optional<std::string> keyformat = std::nullopt; // as written; absent means "identity"

    friend bool operator==(const KeyInfo&, const KeyInfo&) = default;
};

// A sub-range of a resource (EXT-X-BYTERANGE), with its offset resolved.
struct ByteRange {
    std::uint64_t length = 0;
    std::uint64_t offset = 0;

    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The media initialization section (EXT-X-MAP) that segments need before them.
struct InitSection {
    std::string uri; // absolute
    std::optional<ByteRange> byte_range;
    std::optional<KeyInfo> key; // the key in effect at the EXT-X-MAP tag

    friend bool operator==(const InitSection&, const InitSection&) = default;
};

struct SegmentInfo {
    std::string uri; // absolute
    double duration = 0.0;
    SharedKeyInfo key; // shared by the segments of one key tag
    SequenceNumber sequence;
    // A new run starts here (EXT-X-DISCONTINUITY): timestamps and encoding
    // parameters may change.
    bool discontinuity = false;
    std::optional<ByteRange> byte_range = std::nullopt;
    // Shared by the segments of one EXT-X-MAP: a copy each would multiply a
    // long URI by the number of segments.
    std::shared_ptr<const InitSection> init = nullptr;
    // This item is an init section itself, downloaded before its run.
    bool is_init = false;
    // EXT-X-GAP: no media exists for it; it is never requested and leaves a
    // hole in the timeline.
    bool gap = false;
    // The playlist's EXT-X-DISCONTINUITY-SEQUENCE plus the discontinuities
    // before this segment in the playlist: which run it belongs to, the same
    // number across refreshes of a live playlist.
    std::uint64_t discontinuity_sequence = 0;
    // Segments before this one are missing (a gap, or segments a live window
    // dropped): a new run starts here whose timeline continues the source's.
    bool after_gap = false;
};

} // namespace larkspan
