#pragma once
// One media segment of a playlist and the key attributes in effect for it.
#include "m3u8_handler/sequence_number.h"

#include <optional>
#include <string>

namespace larkspan {

struct KeyInfo {
    std::optional<std::string> method; // as written, e.g. "AES-128" or "NONE"
    std::optional<std::string> uri;    // absolute
    std::optional<std::string> iv;     // as written, e.g. "0x0123..."
    std::optional<std::string> keyformat = std::nullopt; // as written; absent means "identity"

    friend bool operator==(const KeyInfo&, const KeyInfo&) = default;
};

struct SegmentInfo {
    std::string uri; // absolute
    double duration = 0.0;
    std::optional<KeyInfo> key;
    SequenceNumber sequence;
    // A new run starts here (EXT-X-DISCONTINUITY): timestamps and encoding
    // parameters may change.
    bool discontinuity = false;
};

} // namespace larkspan
