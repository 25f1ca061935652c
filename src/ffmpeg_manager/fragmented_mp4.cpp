#include "ffmpeg_manager/fragmented_mp4.h"

#include <array>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

struct Box {
    std::string_view type;
    std::uint64_t size = 0; // header included
};

std::uint64_t big_endian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The box that begins at `offset`, when its header is there and its size is sane.
std::optional<Box> box_at(std::ifstream& in, std::uint64_t offset, std::uint64_t file_size, std::array<char, 4>& type)
{
    std::array<unsigned char, 16> header{};
    if (offset + 8 > file_size)
        return std::nullopt;
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(header.data()), 8);
    if (!in)
        return std::nullopt;
    std::uint64_t size = big_endian(header.data(), 4);
    std::uint64_t header_size = 8;
    if (size == 1) { // a 64-bit size follows
        if (offset + 16 > file_size)
            return std::nullopt;
        in.read(reinterpret_cast<char*>(header.data() + 8), 8);
        if (!in)
            return std::nullopt;
        size = big_endian(header.data() + 8, 8);
        header_size = 16;
    } else if (size == 0) { // up to the end of the file: never known to be whole
        return std::nullopt;
    }
    if (size < header_size)
        return std::nullopt;
    std::copy(header.begin() + 4, header.begin() + 8, type.begin());
    return Box{std::string_view(type.data(), type.size()), size};
}

} // namespace

std::uint64_t whole_fragments_end(const fs::path& file)
{
    std::error_code ec;
    const std::uint64_t file_size = fs::file_size(file, ec);
    if (ec)
        return 0;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return 0;
    bool header = false;   // a "moov" box seen
    bool in_moof = false;  // a "moof" box waits for its "mdat"
    std::uint64_t end = 0; // after the last whole fragment
    std::uint64_t offset = 0;
    std::array<char, 4> type{};
    while (const auto box = box_at(in, offset, file_size, type)) {
        if (offset + box->size > file_size)
            break; // cut off
        offset += box->size;
        if (box->type == "moov") {
            header = true;
        } else if (box->type == "moof") {
            in_moof = true;
        } else if (box->type == "mdat" && in_moof) {
            in_moof = false;
            if (header)
                end = offset;
        }
    }
    return end;
}

bool trim_to_whole_fragments(const fs::path& file)
{
    const std::uint64_t end = whole_fragments_end(file);
    if (end == 0)
        return false;
    std::error_code ec;
    if (fs::file_size(file, ec) != end && !ec)
        fs::resize_file(file, end, ec);
    return !ec;
}

} // namespace larkspan
