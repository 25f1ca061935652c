#include "utils/id3_tag.h"

#include "support/media_check.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <string>

using namespace larkspan;

namespace {

using test::id3_timestamp_tag;

std::string tag(int version, std::uint64_t ticks)
{
    return id3_timestamp_tag(ticks, version, true);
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

std::string syncsafe(std::uint32_t n)
{
    return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
            static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
}

std::string big_endian(std::uint32_t n)
{
    return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A 0x00 after each 0xFF that a sync word or a 0x00 follows (or that ends the data).
std::string unsynchronise(const std::string& bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out.push_back(bytes[i]);
        const bool ff = static_cast<unsigned char>(bytes[i]) == 0xFF;
        if (ff && (i + 1 == bytes.size() || static_cast<unsigned char>(bytes[i + 1]) >= 0xE0 || bytes[i + 1] == '\0'))
            out.push_back('\0');
    }
    return out;
}

struct Layout {
    const char* name;
    int version;
    bool extended_header = false;
    bool tag_unsynchronised = false;
    bool frame_unsynchronised = false; // version 2.4
    bool grouped = false;
    bool data_length = false; // version 2.4
    bool compressed = false;
    bool encrypted = false;
};

// A tag with a text frame, then the timestamp's PRIV frame laid out as `layout` says.
std::string tag_in(const Layout& layout, std::uint64_t ticks)
{
    std::string priv = std::string("com.apple.streaming.transportStreamTimestamp") + '\0';
    for (int i = 7; i >= 0; --i)
        priv.push_back(static_cast<char>((ticks >> (8 * i)) & 0xFF));
    const bool v4 = layout.version == 4;
    std::string data = priv;
    if (layout.compressed) {
        const QByteArray packed = qCompress(QByteArray(priv.data(), static_cast<qsizetype>(priv.size())));
        data = std::string(packed.constData() + 4, static_cast<std::size_t>(packed.size() - 4));
    }
    if (v4 && (layout.frame_unsynchronised || layout.tag_unsynchronised))
        data = unsynchronise(data);
    std::string added;
    unsigned flags = 0;
    if (v4) {
        flags |= (layout.grouped ? 0x40 : 0) | (layout.compressed ? 0x08 : 0) | (layout.encrypted ? 0x04 : 0) |
                 (layout.frame_unsynchronised ? 0x02 : 0) | (layout.data_length || layout.compressed ? 0x01 : 0);
        added += layout.grouped ? "\x07" : "";
        added += layout.encrypted ? "\x80" : "";
        added += (flags & 0x01) ? syncsafe(static_cast<std::uint32_t>(priv.size())) : "";
    } else {
        flags |= (layout.compressed ? 0x80 : 0) | (layout.encrypted ? 0x40 : 0) | (layout.grouped ? 0x20 : 0);
        added += layout.compressed ? big_endian(static_cast<std::uint32_t>(priv.size())) : "";
        added += layout.encrypted ? "\x80" : "";
        added += layout.grouped ? "\x07" : "";
    }
    const auto frame = [v4](const std::string& id, const std::string& body, unsigned frame_flags) {
        const auto size = static_cast<std::uint32_t>(body.size());
        return id + (v4 ? syncsafe(size) : big_endian(size)) + '\0' + static_cast<char>(frame_flags) + body;
    };
    std::string body = frame("TIT2", std::string("\3title\xFF", 7), 0) + frame("PRIV", added + data, flags);
    if (layout.extended_header)
        body = (v4 ? syncsafe(6) + "\x01" + '\0' : big_endian(6) + std::string(6, '\0')) + body;
    if (!v4 && layout.tag_unsynchronised)
        body = unsynchronise(body);
    const char tag_flags =
        static_cast<char>((layout.tag_unsynchronised ? 0x80 : 0) | (layout.extended_header ? 0x40 : 0));
    return "ID3" + std::string{static_cast<char>(layout.version), '\0', tag_flags} +
           syncsafe(static_cast<std::uint32_t>(body.size())) + body;
}

TEST(Id3Tag, ReadsEveryLayoutOfTheTag)
{
    // 00 00 00 01 FF E0 FF 00: bytes that unsynchronisation changes.
    const std::uint64_t ticks = 0x1FFE0FF00;
    const Layout layouts[] = {
        {"2.3", 3},
        {"2.4", 4},
        {"2.3 extended header", 3, true},
        {"2.4 extended header", 4, true},
        {"2.3 unsynchronised tag", 3, false, true},
        {"2.3 extended header, unsynchronised", 3, true, true},
        {"2.4 unsynchronised tag", 4, false, true},
        {"2.4 unsynchronised frame", 4, false, false, true},
        {"2.4 grouping identity", 4, false, false, false, true},
        {"2.4 data length indicator", 4, false, false, false, false, true},
        {"2.4 grouped, length, unsynchronised", 4, true, false, true, true, true},
        {"2.4 compressed", 4, false, false, false, false, true, true},
        {"2.3 grouping identity", 3, false, false, false, true},
        {"2.3 compressed", 3, false, false, false, false, false, true},
        {"2.3 compressed, grouped, unsynchronised", 3, false, true, false, true, false, true},
    };
    for (const auto& layout : layouts) {
        const std::string tag = tag_in(layout, ticks);
        EXPECT_EQ(id3_tag_size(tag + "\xFF\xF1"), tag.size()) << layout.name;
        EXPECT_EQ(id3_transport_timestamp(tag + "\xFF\xF1 audio"), ticks) << layout.name;
    }
    // An encrypted frame cannot be read: no timestamp rather than a wrong one.
    for (const int version : {3, 4}) {
        Layout encrypted{"encrypted", version};
        encrypted.encrypted = true;
        EXPECT_FALSE(id3_transport_timestamp(tag_in(encrypted, ticks))) << version;
    }
}

} // namespace
