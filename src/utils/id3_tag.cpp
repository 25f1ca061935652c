#include "utils/id3_tag.h"

#include <algorithm>
#include <string>

namespace larkspan {

namespace {

constexpr std::size_t HEADER_SIZE = 10;
constexpr std::string_view TIMESTAMP_OWNER("com.apple.streaming.transportStreamTimestamp\0", 45);

std::uint32_t syncsafe(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (const char c : bytes.substr(0, 4))
        value = (value << 7) | (static_cast<unsigned char>(c) & 0x7F);
    return value;
}

std::uint32_t big_endian(std::string_view bytes)
{
    std::uint32_t value = 0;
    for (const char c : bytes.substr(0, 4))
        value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

} // namespace

std::uint64_t id3_tag_size(std::string_view head)
{
    if (head.size() < HEADER_SIZE || !head.starts_with("ID3"))
        return 0;
    const bool footer = (static_cast<unsigned char>(head[5]) & 0x10) != 0;
    return HEADER_SIZE + syncsafe(head.substr(6)) + (footer ? 10 : 0);
}

std::optional<std::uint64_t> id3_transport_timestamp(std::string_view head)
{
    const std::uint64_t tag_size = id3_tag_size(head);
    if (tag_size == 0)
        return std::nullopt;
    const int version = static_cast<unsigned char>(head[3]);
    // Frames follow the header up to the tag's end (or what we have of it).
    std::string_view frames = head.substr(HEADER_SIZE, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                           tag_size - HEADER_SIZE, head.size() - HEADER_SIZE)));
    while (frames.size() >= HEADER_SIZE && frames[0] != '\0') {
        // Version 4 frame sizes are syncsafe; version 3 ones are plain.
        const std::uint64_t size = version >= 4 ? syncsafe(frames.substr(4)) : big_endian(frames.substr(4));
        if (size > frames.size() - HEADER_SIZE)
            return std::nullopt;
        const std::string_view body = frames.substr(HEADER_SIZE, static_cast<std::size_t>(size));
        if (frames.starts_with("PRIV") && body.starts_with(TIMESTAMP_OWNER) &&
            body.size() >= TIMESTAMP_OWNER.size() + 8) {
            std::uint64_t ticks = 0;
            for (const char c : body.substr(TIMESTAMP_OWNER.size(), 8))
                ticks = (ticks << 8) | static_cast<unsigned char>(c);
            return ticks & ((std::uint64_t{1} << 33) - 1);
        }
        frames.remove_prefix(HEADER_SIZE + static_cast<std::size_t>(size));
    }
    return std::nullopt;
}

} // namespace larkspan
