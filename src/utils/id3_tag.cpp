#include "utils/id3_tag.h"

#include <QByteArray>

#include <algorithm>
#include <string>

namespace larkspan {

namespace {

constexpr std::size_t HEADER_SIZE = 10;
constexpr std::string_view TIMESTAMP_OWNER("com.apple.streaming.transportStreamTimestamp\0", 45);
// A compressed frame that would grow past this is no timestamp frame.
constexpr std::uint32_t MAX_INFLATED = 4096;

// Tag header flags.
constexpr unsigned TAG_UNSYNCHRONISED = 0x80;
constexpr unsigned TAG_EXTENDED_HEADER = 0x40;
// Frame format flags (the second flag byte), version 2.3.
constexpr unsigned V3_COMPRESSED = 0x80;
constexpr unsigned V3_ENCRYPTED = 0x40;
constexpr unsigned V3_GROUPED = 0x20;
// Frame format flags, version 2.4.
constexpr unsigned V4_GROUPED = 0x40;
constexpr unsigned V4_COMPRESSED = 0x08;
constexpr unsigned V4_ENCRYPTED = 0x04;
constexpr unsigned V4_UNSYNCHRONISED = 0x02;
constexpr unsigned V4_DATA_LENGTH = 0x01;

unsigned byte_at(std::string_view bytes, std::size_t i)
{
    return static_cast<unsigned char>(bytes[i]);
}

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

// Unsynchronisation put a 0x00 after every 0xFF; this takes it out again.
std::string resynchronised(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        if (byte_at(bytes, i) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == '\0')
            ++i;
    }
    return out;
}

// zlib data that inflates to `size` bytes at most MAX_INFLATED; empty when it
// does not.
std::string inflated(std::string_view data, std::uint32_t size)
{
    if (size == 0 || size > MAX_INFLATED)
        return {};
    // qUncompress wants the inflated size first, as four big-endian bytes.
    QByteArray input;
    for (int shift = 24; shift >= 0; shift -= 8)
        input.append(static_cast<char>((size >> shift) & 0xFF));
    input.append(data.data(), static_cast<qsizetype>(data.size()));
    const QByteArray output = qUncompress(input);
    return std::string(output.constData(), static_cast<std::size_t>(output.size()));
}

// What is left of the tag after the extended header; absent when the tag is
// cut inside it.
std::optional<std::string_view> skip_extended_header(std::string_view body, int version)
{
    if (body.size() < 4)
        return std::nullopt;
    // Version 2.3 counts the size without its own four bytes; 2.4 counts
    // them, syncsafe.
    const std::uint64_t size = version >= 4 ? syncsafe(body) : std::uint64_t{big_endian(body)} + 4;
    if (size > body.size())
        return std::nullopt;
    return body.substr(static_cast<std::size_t>(size));
}

// A frame's data without the bytes its flags put before it, undone from
// unsynchronisation and compression; absent when it cannot be read.
std::optional<std::string> frame_data(std::string_view data, unsigned flags, int version, bool tag_unsynchronised)
{
    std::uint32_t inflated_size = 0;
    bool compressed = false;
    if (version >= 4) {
        const std::size_t skipped = ((flags & V4_GROUPED) ? 1 : 0) + ((flags & V4_ENCRYPTED) ? 1 : 0);
        if (data.size() < skipped + ((flags & V4_DATA_LENGTH) ? 4 : 0))
            return std::nullopt;
        data.remove_prefix(skipped);
        if (flags & V4_DATA_LENGTH) {
            inflated_size = syncsafe(data);
            data.remove_prefix(4);
        }
        if (flags & V4_ENCRYPTED)
            return std::nullopt;
        compressed = (flags & V4_COMPRESSED) != 0;
        std::string plain =
            (tag_unsynchronised || (flags & V4_UNSYNCHRONISED)) ? resynchronised(data) : std::string(data);
        if (!compressed)
            return plain;
        return inflated(plain, inflated_size);
    }
    const std::size_t skipped =
        ((flags & V3_COMPRESSED) ? 4 : 0) + ((flags & V3_ENCRYPTED) ? 1 : 0) + ((flags & V3_GROUPED) ? 1 : 0);
    if (data.size() < skipped || (flags & V3_ENCRYPTED))
        return std::nullopt;
    if (flags & V3_COMPRESSED)
        inflated_size = big_endian(data);
    data.remove_prefix(skipped);
    return (flags & V3_COMPRESSED) ? inflated(data, inflated_size) : std::string(data);
}

std::optional<std::uint64_t> timestamp_of(std::string_view priv)
{
    if (!priv.starts_with(TIMESTAMP_OWNER) || priv.size() < TIMESTAMP_OWNER.size() + 8)
        return std::nullopt;
    std::uint64_t ticks = 0;
    for (const char c : priv.substr(TIMESTAMP_OWNER.size(), 8))
        ticks = (ticks << 8) | static_cast<unsigned char>(c);
    return ticks & ((std::uint64_t{1} << 33) - 1);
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
    const int version = tag_size == 0 ? 0 : static_cast<int>(byte_at(head, 3));
    if (version != 3 && version != 4)
        return std::nullopt;
    const unsigned tag_flags = byte_at(head, 5);
    // The frames (and an extended header) up to the tag's end, or what we have of it.
    std::string_view body = head.substr(HEADER_SIZE, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                         syncsafe(head.substr(6)), head.size() - HEADER_SIZE)));
    // Version 2.3 unsynchronises the whole tag; 2.4 each frame, whose sizes
    // are then syncsafe and walk the tag as it is.
    std::string whole;
    const bool unsynchronised = (tag_flags & TAG_UNSYNCHRONISED) != 0;
    if (unsynchronised && version == 3) {
        whole = resynchronised(body);
        body = whole;
    }
    if (tag_flags & TAG_EXTENDED_HEADER) {
        const auto rest = skip_extended_header(body, version);
        if (!rest)
            return std::nullopt;
        body = *rest;
    }
    while (body.size() >= HEADER_SIZE && body[0] != '\0') {
        const std::uint64_t size = version >= 4 ? syncsafe(body.substr(4)) : big_endian(body.substr(4));
        if (size > body.size() - HEADER_SIZE)
            return std::nullopt;
        if (body.starts_with("PRIV")) {
            const auto data = frame_data(body.substr(HEADER_SIZE, static_cast<std::size_t>(size)), byte_at(body, 9),
                                         version, unsynchronised);
            if (const auto ticks = data ? timestamp_of(*data) : std::nullopt)
                return ticks;
        }
        body.remove_prefix(HEADER_SIZE + static_cast<std::size_t>(size));
    }
    return std::nullopt;
}

} // namespace larkspan
