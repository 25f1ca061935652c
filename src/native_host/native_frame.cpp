#include "native_host/native_frame.h"

#include <array>
#include <cstring>
#include <istream>
#include <ostream>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

namespace larkspan {

namespace {

constexpr std::size_t SKIP_CHUNK_BYTES = 16 * 1024;

bool read_exactly(std::istream& in, char* data, std::size_t size)
{
    in.read(data, static_cast<std::streamsize>(size));
    return static_cast<std::size_t>(in.gcount()) == size;
}

bool skip(std::istream& in, std::uint64_t size)
{
    std::array<char, SKIP_CHUNK_BYTES> chunk{};
    while (size > 0) {
        const std::size_t part = size < chunk.size() ? static_cast<std::size_t>(size) : chunk.size();
        if (!read_exactly(in, chunk.data(), part)) {
            return false;
        }
        size -= part;
    }
    return true;
}

} // namespace

NativeFrame read_native_frame(std::istream& in, std::uint32_t limit)
{
    std::array<char, 4> header{};
    if (!read_exactly(in, header.data(), header.size())) {
        return {};
    }
    std::uint32_t length = 0;
    std::memcpy(&length, header.data(), sizeof length);
    if (length > limit) {
        if (!skip(in, length)) {
            return {};
        }
        return {NativeFrame::Kind::TooLong, {}, length};
    }
    std::string payload(length, '\0');
    if (!read_exactly(in, payload.data(), payload.size())) {
        return {};
    }
    return {NativeFrame::Kind::Message, std::move(payload), length};
}

bool write_native_frame(std::ostream& out, std::string_view payload)
{
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::array<char, 4> header{};
    std::memcpy(header.data(), &length, sizeof length);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(payload.data(), static_cast<std::streamsize>(payload.size()));
    out.flush();
    return static_cast<bool>(out);
}

void use_binary_standard_streams()
{
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

} // namespace larkspan
