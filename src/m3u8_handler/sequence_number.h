#pragma once
// A segment's media sequence number. EXT-X-MEDIA-SEQUENCE may be as large as
// 2^64-1 and the segment's index is added to it, so 64 bits do not suffice;
// this holds any whole number of magnitude below 2^192, negative ones
// included, so that values outside 0..2^128-1 can be represented and refused.
#include <algorithm>
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

class SequenceNumber {
public:
    constexpr SequenceNumber() = default;
    constexpr SequenceNumber(std::uint64_t value) : limbs_{value, 0, 0} {} // NOLINT: implicit by design
    static SequenceNumber from_signed(std::int64_t value);
    // Decimal digits with an optional leading '-'; absent when malformed or
    // of magnitude 2^192 or more.
    static std::optional<SequenceNumber> parse(std::string_view text);

    // This plus `offset`; absent on overflow of the magnitude.
    std::optional<SequenceNumber> plus(std::uint64_t offset) const;
    // This minus `earlier`, when that is a whole number below 2^64 (not negative).
    std::optional<std::uint64_t> minus(const SequenceNumber& earlier) const;

    bool is_negative() const { return negative_ && !is_zero(); }
    // True for 0 .. 2^128-1.
    bool fits_unsigned_128() const { return !is_negative() && limbs_[2] == 0; }
    // The value as 16 big-endian bytes; only meaningful when fits_unsigned_128().
    std::array<std::uint8_t, 16> to_big_endian_128() const;
    std::string to_string() const;

    friend bool operator==(const SequenceNumber& a, const SequenceNumber& b)
    {
        return a.is_negative() == b.is_negative() && a.limbs_ == b.limbs_;
    }
    friend bool operator<(const SequenceNumber& a, const SequenceNumber& b)
    {
        if (a.is_negative() != b.is_negative()) {
            return a.is_negative();
        }
        const bool smaller_magnitude =
            std::lexicographical_compare(a.limbs_.rbegin(), a.limbs_.rend(), b.limbs_.rbegin(), b.limbs_.rend());
        const bool larger_magnitude =
            std::lexicographical_compare(b.limbs_.rbegin(), b.limbs_.rend(), a.limbs_.rbegin(), a.limbs_.rend());
        return a.is_negative() ? larger_magnitude : smaller_magnitude;
    }

private:
    bool is_zero() const { return limbs_[0] == 0 && limbs_[1] == 0 && limbs_[2] == 0; }

    std::array<std::uint64_t, 3> limbs_{}; // magnitude, least significant first
    bool negative_ = false;
};

} // namespace larkspan
