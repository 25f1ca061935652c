// The native-messaging frames: the machine's byte order, several frames in
// one stream, a frame beyond the limit skipped, an input that ends early.
#include "native_host/native_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

using namespace larkspan;

namespace {

std::string length_bytes(std::uint32_t length)
{
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &length, 4);
    return bytes;
}

std::string frame(const std::string& payload)
{
    return length_bytes(static_cast<std::uint32_t>(payload.size())) + payload;
}

} // namespace

TEST(NativeFrame, FramesFollowOneAnother)
{
    std::istringstream in(frame(R"({"type": "ping"})") + frame("") + frame("{}"));
    EXPECT_EQ(read_native_frame(in).payload, R"({"type": "ping"})");
    const NativeFrame empty = read_native_frame(in);
    EXPECT_EQ(empty.kind, NativeFrame::Kind::Message);
    EXPECT_EQ(empty.payload, "");
    EXPECT_EQ(read_native_frame(in).payload, "{}");
    EXPECT_EQ(read_native_frame(in).kind, NativeFrame::Kind::End);
}

TEST(NativeFrame, TooLongFrameIsSkippedAndTheNextOneRead)
{
    const std::uint32_t limit = 64 * 1024;
    std::istringstream in(length_bytes(limit + 1) + std::string(limit + 1, 'x') + frame("{}"));
    const NativeFrame refused = read_native_frame(in, limit);
    EXPECT_EQ(refused.kind, NativeFrame::Kind::TooLong);
    EXPECT_EQ(refused.length, limit + 1);
    EXPECT_TRUE(refused.payload.empty());
    EXPECT_EQ(read_native_frame(in, limit).payload, "{}");
}

TEST(NativeFrame, InputEndingInsideAFrameEndsTheConversation)
{
    for (const std::string& bytes :
         {std::string("\x05\x00", 2), frame("{}").substr(0, 5), length_bytes(2 * MAX_NATIVE_FRAME_BYTES) + "xyz"}) {
        std::istringstream in(bytes);
        EXPECT_EQ(read_native_frame(in).kind, NativeFrame::Kind::End) << bytes.size();
    }
}

TEST(NativeFrame, WrittenInTheMachinesByteOrder)
{
    std::ostringstream out;
    ASSERT_TRUE(write_native_frame(out, R"({"ok": true})"));
    EXPECT_EQ(out.str(), frame(R"({"ok": true})"));
}
