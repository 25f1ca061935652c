#pragma once
// The ID3v2 tag that opens each segment of packed audio (ADTS AAC, MP3,
// AC-3 segments): it carries the segment's first timestamp, which the audio
// frames themselves lack.
#include <cstdint>
#include <optional>
#include <string_view>

namespace larkspan {

// The size of an ID3v2 tag at the start of `head`, footer included; 0 when
// there is none.
std::uint64_t id3_tag_size(std::string_view head);

// The 90 kHz MPEG-2 timestamp of the tag's PRIV frame
// "com.apple.streaming.transportStreamTimestamp" (33 bits); absent when the
// tag or the frame is missing or cut short.
std::optional<std::uint64_t> id3_transport_timestamp(std::string_view head);

} // namespace larkspan
