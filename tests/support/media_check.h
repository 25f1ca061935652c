#pragma once
// Fixture streams made with the system's FFmpeg, and checks that an MP4
// holds exactly the packets of its source: count per stream, first
// timestamp, no gap or stretch, every stream, and a clean decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace larkspan::test {

struct HlsStreamSpec {
    int total_seconds = 8;
    int segment_seconds = 4;
    int keyframe_seconds = 2;
    // Another test tone and a shifted picture, so separately made streams differ.
    int variant = 0;
    // "mpegts" or "fmp4"
    std::string segment_type = "mpegts";
    bool audio = true;
    bool video = true;
    // One file holding every segment, addressed by byte ranges.
    bool single_file = false;
    std::string size = "160x120";
};

struct HlsStream {
    std::filesystem::path playlist;              // as FFmpeg's HLS muxer wrote it
    std::filesystem::path init_segment;          // fMP4 only
    std::vector<std::filesystem::path> segments; // in playlist order
    std::vector<double> durations;               // EXTINF of each segment
    std::vector<std::filesystem::path> files;    // every file once, init first: the stream joined
};

// Made once per test program for each spec (cached), under a folder that
// lives as long as the program.
const HlsStream& hls_stream(const HlsStreamSpec& spec);

// An audio rendition as sites serve one: the picture and the sound of one
// encode, the sound starting half a second after the picture, cut apart into
// two HLS streams that keep the source's timestamps. `source` holds both.
struct SplitStream {
    HlsStream video;
    HlsStream audio;
    std::vector<std::string> packed_audio; // the sound again, as packed audio segments
    std::filesystem::path source;
};
const SplitStream& split_stream(int total_seconds, int segment_seconds);

// An ID3v2 tag (version 3 or 4) with the PRIV frame that packed audio uses
// for its 90 kHz timestamp, after a title frame when `title_first`.
std::string id3_timestamp_tag(std::uint64_t ticks, int version = 4, bool title_first = false);

// Packed audio as HLS serves it: ADTS AAC frames cut into segments, each
// opened by an ID3 tag carrying its timestamp. `source` is the plain ADTS
// stream the segments were cut from.
struct PackedAudio {
    std::vector<std::string> segments;
    std::filesystem::path source;
};
const PackedAudio& packed_audio(int seconds, int segment_count);

// The bytes of the files joined, as one file in a temporary folder of the
// program's own; what a run of segments is to a player.
std::filesystem::path joined_file(const std::vector<std::filesystem::path>& parts, const std::string& suffix);

// The output holds the packets of `source_runs` (each a file that plays one
// run), one after another: same count per stream, same first timestamps
// (within a frame), no timestamp step above a frame and a total length within
// a frame of the runs' lengths, and it decodes without an error message.
::testing::AssertionResult holds_exactly(const std::filesystem::path& output,
                                         const std::vector<std::filesystem::path>& source_runs);

// The output holds the packets of `source_runs` (pieces of one source whose
// timestamps go on across the holes between them) at the source's own times:
// the same count per stream and every packet within a frame of where the
// source has it, so picture and sound stay together after every hole; and
// it decodes without an error message.
::testing::AssertionResult holds_at_source_times(const std::filesystem::path& output,
                                                 const std::vector<std::filesystem::path>& source_runs);

// FFmpeg's error messages when decoding the whole file; empty when clean.
std::string decode_errors(const std::filesystem::path& file);

} // namespace larkspan::test
