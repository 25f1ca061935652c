#pragma once
// Which keys we can use: AES-128 (or none) in the "identity" key format, with
// a key from an http(s) or data: URI. Anything else (SAMPLE-AES, a DRM key
// format, an skd:// key) would give a file of still-encrypted media, so such a
// playlist is refused before any segment is downloaded.
#include "m3u8_handler/segment_info.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

// Why the segments cannot be decrypted, in the user's language; absent when
// they can.
std::optional<std::string> undecryptable_reason(const std::vector<SegmentInfo>& segments);

// The bytes of a data: URI (";base64" or percent-encoded); absent when the
// text is no data: URI or does not decode, a "%" without two hexadecimal
// digits after it included.
std::optional<std::string> decode_data_uri(std::string_view uri);

// The first "%" in `text` that two hexadecimal digits do not follow, with
// what follows it (up to two characters); absent when there is none.
std::optional<std::string> bad_percent_escape(std::string_view text);

} // namespace larkspan
