#include "utils/id3_tag.h"

#include "support/media_check.h"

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

} // namespace
