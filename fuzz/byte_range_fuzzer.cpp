// EXT-X-BYTERANGE values ("n" or "n@o") and data: key URIs.
#include "m3u8_handler/encryption_support.h"
#include "m3u8_handler/playlist_parser.h"
#include "support/fuzz_support.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace larkspan;

// libFuzzer calls this once, before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    return 0;
}

// Feeds the same bytes to both parsers; a refused input passes, since the checks only constrain
// what was accepted.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto range = parse_byte_range(text)) {
        // Length 5 with offset 10 becomes "5@10"; without an offset it is just "5", so a missing
        // offset must stay distinct from 0.
        const std::string again =
            std::to_string(range->length) + (range->offset ? "@" + std::to_string(*range->offset) : std::string());
        const auto reread = parse_byte_range(again);
        fuzz::check(reread && reread->length == range->length && reread->offset == range->offset,
                    "a range reads back as written");
        // Subtracting keeps the check itself from wrapping, as offset + length could.
        fuzz::check(!range->offset || *range->offset <= UINT64_MAX - range->length, "a range ends within 64 bits");
        fuzz::check(range->length >= 1, "a range is not empty");
    }
    const auto key = decode_data_uri(text);
    fuzz::check(!key || text.starts_with("data:"), "only data: URIs decode");
    fuzz::check(!key || key->size() <= size, "decoding never grows");
    fuzz::check(!key || !bad_percent_escape(text), "a \"%\" without two hex digits is refused");
    // Random bytes seldom start with this prefix, so adding it takes every input past the scheme
    // test; the result is ignored.
    const std::string uri = "data:;base64," + std::string(text);
    decode_data_uri(uri);
    return 0;
}
