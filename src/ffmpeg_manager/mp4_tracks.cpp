/*
 * Walks an MP4's boxes on disk by seeking from header to header, so the media data is not loaded.
 * read_mp4_layout gathers the movie's length and each track's end, handler and enabled flag; the
 * other two public functions start from its result. The file offset it stores with each track is
 * where set_mp4_tracks_enabled later patches the flag in place, so the file must not be rewritten
 * in between.
 */
#include "ffmpeg_manager/mp4_tracks.h"

#include <array>
#include <fstream>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

constexpr std::uint32_t TRACK_ENABLED = 0x1;
// Boxes are only walked; the few read whole are small.
constexpr std::uint64_t LARGEST_READ = 4096;

struct Box {
    std::string type;
    std::uint64_t body = 0; // file offset of the payload
    std::uint64_t end = 0;
};

// The first byte is the most significant: 00 00 03 E8 gives 1000. `count` may be at most 8, or the
// top bytes are shifted out.
std::uint64_t big_endian(const unsigned char* bytes, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The boxes between `begin` and `end`.
std::vector<Box> children(std::ifstream& in, std::uint64_t begin, std::uint64_t end)
{
    std::vector<Box> boxes;
    // A box header takes 8 bytes, so a shorter remainder at the end of the parent is ignored.
    for (std::uint64_t at = begin; at + 8 <= end;) {
        std::array<unsigned char, 16> header{};
        // A read that failed earlier leaves the stream's error bits set, and the seek would then
        // fail too.
        in.clear();
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(reinterpret_cast<char*>(header.data()), 8))
            break;
        std::uint64_t size = big_endian(header.data(), 4);
        std::uint64_t body = at + 8;
        // A size of 1 means that the real size follows the type as 64 bits, which moves the
        // payload to 16 bytes after the box's start. A size of 0 means that the box runs to the
        // end of its parent.
        if (size == 1) {
            if (!in.read(reinterpret_cast<char*>(header.data() + 8), 8))
                break;
            size = big_endian(header.data() + 8, 8);
            body += 8;
        } else if (size == 0) {
            size = end - at;
        }
        // The size counts the header too. A smaller one, such as 4, would put the next step inside
        // this header, and a larger one than the rest would leave the parent. Comparing with `end
        // - at` cannot overflow as `at + size` could. The boxes found so far are still returned.
        if (size < body - at || size > end - at)
            break;
        boxes.push_back({std::string(reinterpret_cast<const char*>(header.data() + 4), 4), body, at + size});
        at += size;
    }
    return boxes;
}

// The first match wins. The pointer goes into `boxes`, so that vector must outlive it and stay
// unchanged.
const Box* find(const std::vector<Box>& boxes, const std::string& type)
{
    for (const Box& box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

// A short read gives an empty vector, which the callers' length checks then turn down. A longer
// body is cut at LARGEST_READ; the fields used here all lie within its first 36 bytes.
std::vector<unsigned char> read_body(std::ifstream& in, const Box& box)
{
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(box.end - box.body, LARGEST_READ)));
    in.clear();
    in.seekg(static_cast<std::streamoff>(box.body));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        bytes.clear();
    return bytes;
}

// Version 0 or 1 header: the timescale (movie header only) and the duration.
struct Times {
    std::uint32_t timescale = 0;
    std::uint64_t duration = 0;
};

// Byte 0 is the version. Version 1 has two 64-bit dates after the 4 bytes of version and flags, so
// the timescale is at 4 + 8 + 8 = 20; with the 32-bit dates of version 0 it is at 12. The least
// length is where the duration ends: 24 + 8 = 32, or 16 + 4 = 20.
std::optional<Times> movie_times(const std::vector<unsigned char>& b)
{
    if (b.size() >= 32 && b[0] == 1)
        return Times{static_cast<std::uint32_t>(big_endian(&b[20], 4)), big_endian(&b[24], 8)};
    if (b.size() >= 20 && b[0] == 0)
        return Times{static_cast<std::uint32_t>(big_endian(&b[12], 4)), big_endian(&b[16], 4)};
    return std::nullopt;
}

// A track header has the track's number and 4 reserved bytes between the dates and the duration: 4
// + 8 + 8 + 4 + 4 = 28 in version 1, 20 in version 0.
std::optional<std::uint64_t> track_duration(const std::vector<unsigned char>& b)
{
    if (b.size() >= 36 && b[0] == 1)
        return big_endian(&b[28], 8);
    if (b.size() >= 24 && b[0] == 0)
        return big_endian(&b[20], 4);
    return std::nullopt;
}

} // namespace

std::optional<Mp4Layout> read_mp4_layout(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!in || ec)
        return std::nullopt;
    const auto top = children(in, 0, size);
    const Box* moov = find(top, "moov");
    if (!moov)
        return std::nullopt;
    const auto movie = children(in, moov->body, moov->end);
    const Box* mvhd = find(movie, "mvhd");
    const auto times = mvhd ? movie_times(read_body(in, *mvhd)) : std::nullopt;
    // The timescale divides every duration below, so 0 cannot be used.
    if (!times || times->timescale == 0)
        return std::nullopt;
    const auto scale = static_cast<double>(times->timescale);
    Mp4Layout layout{static_cast<double>(times->duration) / scale, {}};
    for (const Box& trak : movie) {
        if (trak.type != "trak")
            continue;
        const auto parts = children(in, trak.body, trak.end);
        const Box* tkhd = find(parts, "tkhd");
        const Box* mdia = find(parts, "mdia");
        // Leaving out just this track would shift the index of those after it, and callers address
        // tracks by index.
        if (!tkhd)
            return std::nullopt;
        const auto header = read_body(in, *tkhd);
        const auto duration = track_duration(header);
        if (!duration)
            return std::nullopt;
        Mp4Track track;
        // A track header counts in the movie's timescale, not in the track's own: 12500 at a
        // timescale of 1000 ends at 12.5 s.
        track.end_seconds = static_cast<double>(*duration) / scale;
        // The three flag bytes follow the version byte. track_duration gave a value, so `header`
        // has at least 24 bytes.
        track.enabled = (big_endian(&header[1], 3) & TRACK_ENABLED) != 0;
        track.flags_at = tkhd->body + 1;
        if (mdia) {
            const auto media = children(in, mdia->body, mdia->end);
            if (const Box* hdlr = find(media, "hdlr")) {
                const auto handler = read_body(in, *hdlr);
                // The type comes after version, flags and one 4-byte field. Without it the handler
                // stays empty, but the track is still listed and keeps its index.
                if (handler.size() >= 12)
                    track.handler.assign(reinterpret_cast<const char*>(&handler[8]), 4);
            }
        }
        layout.tracks.push_back(std::move(track));
    }
    return layout;
}

std::optional<double> mp4_picture_end(const fs::path& file)
{
    const auto layout = read_mp4_layout(file);
    if (!layout)
        return std::nullopt;
    for (const Mp4Track& track : layout->tracks) {
        // A picture track with a length of 0 says nothing of where it ends, so the search goes on.
        if (track.handler == "vide" && track.end_seconds > 0)
            return track.end_seconds;
    }
    if (layout->duration_seconds > 0)
        return layout->duration_seconds;
    return std::nullopt;
}

bool set_mp4_tracks_enabled(const fs::path& file, const std::vector<std::optional<bool>>& enabled)
{
    const auto layout = read_mp4_layout(file);
    if (!layout)
        return false;
    std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
    if (!io)
        return false;
    // Surplus entries on either side are ignored. When a later track fails, the marks already
    // written stay.
    for (std::size_t i = 0; i < enabled.size() && i < layout->tracks.size(); ++i) {
        if (!enabled[i] || *enabled[i] == layout->tracks[i].enabled)
            continue;
        std::array<unsigned char, 3> flags{};
        io.seekg(static_cast<std::streamoff>(layout->tracks[i].flags_at));
        if (!io.read(reinterpret_cast<char*>(flags.data()), 3))
            return false;
        // The flags are big-endian, so the enabled bit is in the last byte; the other bits are
        // kept, as in 07 -> 06 when clearing.
        flags[2] = static_cast<unsigned char>(*enabled[i] ? flags[2] | TRACK_ENABLED : flags[2] & ~TRACK_ENABLED);
        // The read moved the file position on by 3 bytes, and a file stream needs a seek between
        // reading and writing.
        io.seekp(static_cast<std::streamoff>(layout->tracks[i].flags_at));
        if (!io.write(reinterpret_cast<const char*>(flags.data()), 3))
            return false;
    }
    // Buffered bytes reach the file here, so a write that fails this late still gives false.
    return static_cast<bool>(io.flush());
}

} // namespace larkspan
