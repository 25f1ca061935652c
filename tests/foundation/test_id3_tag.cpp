#include "utils/id3_tag.h"

#include <gtest/gtest.h>

#include <string>

using namespace larkspan;

namespace {

std::string syncsafe(std::uint32_t size)
{
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i, size >>= 7)
        out[static_cast<std::size_t>(i)] = static_cast<char>(size & 0x7F);
    return out;
}

std::string big_endian(std::uint32_t size)
{
    std::string out(4, '\0');
    for (int i = 3; i >= 0; --i, size >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<char>(size & 0xFF);
    return out;
}

// A tag of `version` (3 or 4) holding a text frame, then the timestamp's PRIV frame.
std::string tag(int version, std::uint64_t ticks)
{
    std::string priv("com.apple.streaming.transportStreamTimestamp", 44);
    priv.push_back('\0');
    for (int i = 7; i >= 0; --i)
        priv.push_back(static_cast<char>((ticks >> (8 * i)) & 0xFF));
    auto frame = [&](const std::string& id, const std::string& body) {
        const auto size = static_cast<std::uint32_t>(body.size());
        return id + (version == 4 ? syncsafe(size) : big_endian(size)) + std::string(2, '\0') + body;
    };
    const std::string frames = frame("TIT2", std::string("\3title", 6)) + frame("PRIV", priv);
    return "ID3" + std::string{static_cast<char>(version), '\0', '\0'} +
           syncsafe(static_cast<std::uint32_t>(frames.size())) + frames;
}

TEST(Id3Tag, ReadsTheTransportStreamTimestamp)
{
    const std::uint64_t ticks = (std::uint64_t{1} << 33) - 5; // the 33-bit clock's last values
    for (const int version : {3, 4}) {
        const std::string head = tag(version, ticks) + "\xFF\xF1 audio frames";
        EXPECT_EQ(id3_tag_size(head), tag(version, ticks).size());
        EXPECT_EQ(id3_transport_timestamp(head), ticks) << "version " << version;
        // Cut inside the PRIV frame: no timestamp, and no read past the end.
        EXPECT_FALSE(id3_transport_timestamp(tag(version, ticks).substr(0, 40))) << "version " << version;
    }
    EXPECT_EQ(id3_transport_timestamp(tag(4, (std::uint64_t{7} << 33) | 90000)), 90000u); // 33 bits kept
    EXPECT_FALSE(id3_transport_timestamp("\x47\x40\x11 an MPEG-TS packet"));
    EXPECT_EQ(id3_tag_size("ID3\x04"), 0u);
}

} // namespace
