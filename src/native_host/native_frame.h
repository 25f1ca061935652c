#pragma once
// The browser's native-messaging frames: a 32-bit length in the machine's
// own byte order, then that many bytes of UTF-8 JSON.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace larkspan {

// Larger frames are refused; their bytes are skipped, never held.
inline constexpr std::uint32_t MAX_NATIVE_FRAME_BYTES = 1024 * 1024;

struct NativeFrame {
    enum class Kind { Message, TooLong, End };
    Kind kind = Kind::End;
    std::string payload{};    // Message only
    std::uint32_t length = 0; // the announced length
};

// One frame from `in`. The input ending anywhere, also inside a frame, is End.
NativeFrame read_native_frame(std::istream& in, std::uint32_t limit = MAX_NATIVE_FRAME_BYTES);

// Writes and flushes one frame; false when the stream failed.
bool write_native_frame(std::ostream& out, std::string_view payload);

// The standard streams carry bytes, not text: no CRLF translation on Windows.
void use_binary_standard_streams();

} // namespace larkspan
