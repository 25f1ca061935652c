// The IV and sequence readers: EXT-X-MEDIA-SEQUENCE text, the sums the parser
// forms from it, the sequence IV, and the explicit IV as text or bytes.
#include "downloader/segment_downloader.h"
#include "m3u8_handler/sequence_number.h"
#include "support/fuzz_support.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

using namespace larkspan;

namespace {

// A reference for what fits in 64 bits.
std::optional<std::int64_t> small_value(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

void check_sequence(std::string_view text, std::uint64_t offset)
{
    const auto number = SequenceNumber::parse(text);
    if (!number) {
        return;
    }
    fuzz::check(SequenceNumber::parse(number->to_string()) == number, "decimal round trip");
    if (const auto reference = small_value(text)) {
        fuzz::check(*number == SequenceNumber::from_signed(*reference), "agrees with 64-bit reading");
        fuzz::check(number->is_negative() == (*reference < 0), "zero has no sign");
    }
    const auto sum = number->plus(offset);
    fuzz::check(!sum || !sum->is_negative(), "a sum is never negative");
    fuzz::check(!number->is_negative() || !sum, "nothing is added to a negative number");
    for (const auto& value : {*number, sum.value_or(*number)}) {
        try {
            fuzz::check(SegmentDownloader::_sequence_to_iv(value).size() == 16, "16-byte IV");
            fuzz::check(value.fits_unsigned_128(), "an IV only within 128 bits");
        } catch (const SequenceIvError&) {
            fuzz::check(!value.fits_unsigned_128(), "refused only outside 0..2^128-1");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < 8 && i < size; ++i) {
        offset = (offset << 8) | data[i];
    }
    check_sequence(text, size > 0 && data[0] % 2 == 0 ? offset : data[0]);
    check_sequence(text.substr(std::min<std::size_t>(size, 8)), offset);

    const auto iv = SegmentDownloader::_parse_iv(std::optional<std::string>(std::string(text)));
    fuzz::check(!iv || iv->size() == 16, "an explicit IV is 16 bytes");
    const auto raw = SegmentDownloader::_parse_iv(IvValue(std::vector<std::uint8_t>(data, data + size)));
    fuzz::check(raw.has_value() == (size == 16), "raw bytes count only at 16");
    return 0;
}
