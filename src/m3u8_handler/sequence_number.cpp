#include "m3u8_handler/sequence_number.h"

#include <algorithm>

namespace larkspan {

namespace {

using Limbs = std::array<std::uint64_t, 3>;

// limbs = limbs * 10 + digit; false on overflow.
bool multiply_add(Limbs& limbs, unsigned digit)
{
    std::uint64_t carry = digit;
    for (auto& limb : limbs) {
        const std::uint64_t low = (limb & 0xffffffffu) * 10 + (carry & 0xffffffffu);
        const std::uint64_t high = (limb >> 32) * 10 + (carry >> 32) + (low >> 32);
        limb = (low & 0xffffffffu) | (high << 32);
        carry = high >> 32;
    }
    return carry == 0;
}

// limbs /= 10; returns the remainder.
unsigned divide_by_ten(Limbs& limbs)
{
    std::uint64_t remainder = 0;
    for (auto it = limbs.rbegin(); it != limbs.rend(); ++it) {
        const std::uint64_t high = (remainder << 32) | (*it >> 32);
        const std::uint64_t q_high = high / 10;
        const std::uint64_t low = ((high % 10) << 32) | (*it & 0xffffffffu);
        *it = (q_high << 32) | (low / 10);
        remainder = low % 10;
    }
    return static_cast<unsigned>(remainder);
}

} // namespace

SequenceNumber SequenceNumber::from_signed(std::int64_t value)
{
    SequenceNumber number;
    number.negative_ = value < 0;
    number.limbs_[0] = value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    return number;
}

std::optional<SequenceNumber> SequenceNumber::parse(std::string_view text)
{
    SequenceNumber number;
    if (!text.empty() && text.front() == '-') {
        number.negative_ = true;
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9' || !multiply_add(number.limbs_, static_cast<unsigned>(c - '0'))) {
            return std::nullopt;
        }
    }
    // Zero has no sign: "-0" must not turn later sums negative.
    number.negative_ = number.negative_ && !number.is_zero();
    return number;
}

std::optional<SequenceNumber> SequenceNumber::plus(std::uint64_t offset) const
{
    if (is_negative()) {
        // Playlists never give negative numbers; nothing is added to them.
        return std::nullopt;
    }
    SequenceNumber sum = *this;
    std::uint64_t carry = offset;
    for (auto& limb : sum.limbs_) {
        const std::uint64_t before = limb;
        limb += carry;
        carry = limb < before ? 1 : 0;
    }
    if (carry != 0) {
        return std::nullopt;
    }
    return sum;
}

std::array<std::uint8_t, 16> SequenceNumber::to_big_endian_128() const
{
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 16; ++i) {
        const std::uint64_t limb = limbs_[i < 8 ? 1 : 0];
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(limb >> (8 * (7 - i % 8)));
    }
    return bytes;
}

std::string SequenceNumber::to_string() const
{
    Limbs rest = limbs_;
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + divide_by_ten(rest)));
    } while (rest != Limbs{});
    if (is_negative()) {
        digits.push_back('-');
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::optional<std::uint64_t> SequenceNumber::minus(const SequenceNumber& earlier) const
{
    if (is_negative() || earlier.is_negative() || *this < earlier)
        return std::nullopt;
    // Magnitudes, least significant limb first, with borrow.
    std::array<std::uint64_t, 3> difference{};
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < difference.size(); ++i) {
        const std::uint64_t subtrahend = earlier.limbs_[i] + borrow;
        const bool wraps = (borrow != 0 && subtrahend == 0) || limbs_[i] < subtrahend;
        difference[i] = limbs_[i] - subtrahend;
        borrow = wraps ? 1 : 0;
    }
    if (difference[1] != 0 || difference[2] != 0)
        return std::nullopt;
    return difference[0];
}

} // namespace larkspan
