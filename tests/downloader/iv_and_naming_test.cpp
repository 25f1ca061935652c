/*
 * Checks the downloader's helpers that need no network: reading an explicit IV, deriving one from
 * a sequence number, naming segment files and shortening thread names. A SegmentNamer remembers
 * the names it has given out, so its results depend on the order of calls, and each case starts
 * with a new one. The URL's last component gives the name, and the segment's position is used when
 * nothing usable is left of it.
 */
#include "downloader/segment_downloader.h"
#include "downloader/segment_namer.h"
#include "support/aes_encrypt.h"
#include "utils/thread_name.h"

#include <gtest/gtest.h>

using namespace larkspan;

namespace {

// The same sixteen bytes as hex text and as raw bytes; every readable case below must give
// IV_BYTES.
const std::string DIGITS = "000102030405060708090a0b0c0d0e0f";
const std::string IV_BYTES = test::hex_bytes(DIGITS);

// The result must be exactly sixteen bytes: short text is not padded and long text is not cut.
// Blanks may stand around the text and between pairs of digits, but not inside a pair, and the
// prefix may appear once at most.
TEST(ParseIvTest, ReadsHexTextOrSixteenBytes)
{
    struct Case {
        const char* name;
        IvValue value;
        bool readable;
    };
    const Case cases[] = {
        {"0x prefix", std::string("0x") + DIGITS, true},
        {"0X prefix", std::string("0X") + DIGITS, true},
        {"no prefix", DIGITS, true},
        {"mixed case", std::string("0x000102030405060708090A0b0C0d0E0F"), true},
        {"blanks around", std::string("  \t0x") + DIGITS + "\n ", true},
        {"blanks between pairs", std::string("0x00 01 02 03 04 05 06 07\t08 09 0a 0b 0c 0d 0e 0f"), true},
        {"sixteen bytes", std::vector<std::uint8_t>(IV_BYTES.begin(), IV_BYTES.end()), true},
        {"blank inside a pair", std::string("0x0 00102030405060708090a0b0c0d0e0f"), false},
        {"four digits", std::string("0x0001"), false},
        {"prefix alone", std::string("0x"), false},
        {"empty", std::string(""), false},
        {"33 digits", std::string("0x") + DIGITS + "0", false},
        {"34 digits", std::string("0x") + DIGITS + "00", false},
        {"prefix twice", std::string("0x0x") + DIGITS, false},
        {"not hex", std::string("0x") + DIGITS.substr(0, 30) + "zz", false},
        {"fifteen bytes", std::vector<std::uint8_t>(15, 1), false},
        {"absent", std::monostate{}, false},
    };
    for (const auto& c : cases) {
        const auto iv = SegmentDownloader::_parse_iv(c.value);
        if (c.readable) {
            EXPECT_EQ(iv, IV_BYTES) << c.name;
        } else {
            EXPECT_FALSE(iv) << c.name;
        }
    }
    // An absent optional string must be refused as well, not just the empty variant above.
    EXPECT_FALSE(SegmentDownloader::_parse_iv(std::optional<std::string>()));
}

TEST(SequenceIvTest, BigEndianWithinOneHundredTwentyEightBits)
{
    EXPECT_EQ(SegmentDownloader::_sequence_to_iv(0), std::string(16, '\0'));
    EXPECT_EQ(SegmentDownloader::_sequence_to_iv(1), std::string(15, '\0') + '\x01');
    // The number fills the last eight bytes, highest byte first, and the first eight stay zero.
    EXPECT_EQ(SegmentDownloader::_sequence_to_iv(0x0102030405060708ull),
              std::string(8, '\0') + "\x01\x02\x03\x04\x05\x06\x07\x08");
    // 2^128 - 1, the largest number that fits, sets all sixteen bytes to 0xFF.
    const auto max = SequenceNumber::parse("340282366920938463463374607431768211455");
    EXPECT_EQ(SegmentDownloader::_sequence_to_iv(*max), std::string(16, '\xFF'));
    // One more than a 64-bit integer can hold is 2^64, so the 1 lands in the eighth byte, just
    // above the low eight.
    EXPECT_EQ(SegmentDownloader::_sequence_to_iv(*SequenceNumber(UINT64_MAX).plus(1)),
              std::string(7, '\0') + '\x01' + std::string(8, '\0'));
    // Numbers outside the range throw instead of wrapping: 2^128 would otherwise give the same IV
    // as 0.
    EXPECT_THROW(SegmentDownloader::_sequence_to_iv(*max->plus(1)), SequenceIvError);
    EXPECT_THROW(SegmentDownloader::_sequence_to_iv(SequenceNumber::from_signed(-1)), SequenceIvError);
}

struct NamingCase {
    std::vector<std::pair<std::string, std::size_t>> urls; // (URL, position)
    std::vector<std::string> names;
};

// Takes the namer by value, so the names it collects last for this one case. The URLs go in by
// order of the list, because a repeat can only be seen after the first use.
void expect_names(SegmentNamer namer, const NamingCase& c)
{
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
        EXPECT_EQ(namer.name_for(c.urls[i].first, c.urls[i].second), c.names[i]) << c.urls[i].first;
    }
}

// Query text plays no part in the name. A repeat gets _2, _3 and so on before the extension, and a
// made-up name blocks later ones too: once the second a.ts has become a_2.ts, a real a_2.ts turns
// into a_2_2.ts. Positions are padded to four digits, but longer ones are kept whole, as in
// segment_12345.ts.
TEST(SegmentNamerTest, NamesByTheUrlsLastComponent)
{
    const NamingCase cases[] = {
        {{{"http://h/a/seg-1.ts?tok=1", 0}, {"http://h/b/seg-1.ts", 1}, {"http://h/c/seg-1.ts", 2}},
         {"seg-1.ts", "seg-1_2.ts", "seg-1_3.ts"}},
        {{{"http://h/1/a.ts", 0}, {"http://h/2/a.ts", 1}, {"http://h/3/a_2.ts", 2}}, {"a.ts", "a_2.ts", "a_2_2.ts"}},
        {{{"http://h/", 7}}, {"segment_0007.ts"}},
        {{{"http://h/", 12345}}, {"segment_12345.ts"}},
        {{{"http://h/v/%E7%89%87%E6%AE%B5.ts", 0}}, {"\xE7\x89\x87\xE6\xAE\xB5.ts"}},
        {{{"http://h/v/seg%3A1.ts", 0}}, {"seg1.ts"}},
        {{{"http://h/v/b.ts/", 0}, {"http://h/v/c.ts/./", 1}, {"http://h//d.ts//", 2}}, {"b.ts", "c.ts", "d.ts"}},
        // A decoded name without suffix takes the URL's extension, at most 8 characters.
        {{{"http://h/v/.%2E.MPEGTS", 0}, {"http://h/w/.%2E.MPEGTS", 1}}, {"...MPEGTS", "...MPEGTS_2.mpegts"}},
        {{{"http://h/v/.%2E.m4s9xyz0", 0}, {"http://h/w/.%2E.m4s9xyz0", 1}}, {"...m4s9xyz0", "...m4s9xyz0_2.ts"}},
        {{{"http://h/v/x.MPEGTS", 0}, {"http://h/w/x.MPEGTS", 1}}, {"x.MPEGTS", "x_2.MPEGTS"}},
        {{{"http://h/v/ ", 4}, {"http://h/v/x.MPEGTS/%20", 5}}, {"segment_0004.ts", "segment_0005.ts"}},
        {{{"http://h/a/%2e%2e", 6}}, {"segment_0006.ts"}},
        {{{"http://h/a/x.m4s9xyz0/..", 6}}, {"segment_0006.ts"}},
        {{{"http://h/a/name", 0}, {"http://h/b/name", 1}}, {"name", "name_2.ts"}},
        {{{"http://h/a/.hidden", 0}, {"http://h/b/.hidden", 1}}, {".hidden", ".hidden_2.ts"}},
        {{{"http://h/a/seg.", 0}, {"http://h/b/seg.", 1}}, {"seg.", "seg_2."}},
        {{{"http://h/a/bad%zz.ts", 0}, {"http://h/a/%FF.ts", 1}}, {"bad%zz.ts", "\xEF\xBF\xBD.ts"}},
    };
    for (const auto& c : cases) {
        expect_names(SegmentNamer(OsKind::Other), c);
    }
}

// Percent escapes are decoded before cleaning, so an encoded separator cannot slip through:
// "..%2F..%2Fevil.ts" decodes to "../../evil.ts" and loses its slashes, which leaves the harmless
// "....evil.ts". The check for "." and ".." has to come after the removal, as removing characters
// can create them. A name with nothing left falls back to the position.
TEST(SegmentNamerTest, NamesNeverLeaveTheFolder)
{
    const NamingCase cases[] = {
        {{{"http://h/a/..%2F..%2Fevil.ts", 0}}, {"....evil.ts"}},
        {{{"http://h/a/%2E%2E%5C%2E%2E%5Cevil.ts", 1}}, {"....evil.ts"}},
        {{{"http://h/a/%2e%2f%2e", 2}}, {"segment_0002.ts"}}, // "./." -> ".." after removal
        {{{"http://h/a/.%3A.", 3}}, {"segment_0003."}},       // ".:." -> ".."
        {{{"http://h/a/%2F", 4}}, {"segment_0004.ts"}},
        {{{"http://h/a/evil%00.ts", 5}}, {"evil.ts"}},
        {{{"http://h/a/%3F%2A%3C%3E%7C%22", 6}}, {"segment_0006.ts"}},
        // The fallback's extension, taken from the raw URL, is cleaned too: a
        // NUL would cut the path short, ':' and '\\' mean more on Windows.
        {{{std::string("http://h/a/%3A.") + '\0', 0},
          {"http://h/a/%3A.:", 1},
          {"http://h/a/%3A.\\", 2},
          {"http://h/a/%3A.:%3A", 3}},
         {"segment_0000.", "segment_0001.", "segment_0002.", "segment_0003.%3a"}},
        {{{"http://h/a/%2E%2E.|", 0}, {"http://h/b/%2E%2E.|", 1}}, {"...", "..._2."}},
    };
    for (const auto& c : cases) {
        expect_names(SegmentNamer(OsKind::Other), c);
    }
}

// Folding is used for the comparison alone: the second file keeps its small "s" in seg_2.ts.
// Without it, both names would mean one file on such systems and the later segment would overwrite
// the earlier.
TEST(SegmentNamerTest, CaseOnlyDifferencesAreRepeatsWhereFileNamesFoldCase)
{
    const NamingCase folded{{{"http://h/a/Seg.ts", 0}, {"http://h/b/seg.ts", 1}}, {"Seg.ts", "seg_2.ts"}};
    expect_names(SegmentNamer(OsKind::Windows), folded);
    expect_names(SegmentNamer(OsKind::MacOS), folded);
    expect_names(SegmentNamer(OsKind::Other), {folded.urls, {"Seg.ts", "seg.ts"}});
}

// Linux allows 15 characters and a closing NUL. "segment-worker-0" has 16, so the prefix is
// shortened and the number that tells workers apart survives; other long names are cut to the
// limit.
TEST(ThreadNameTest, ShortensForTheOperatingSystem)
{
    EXPECT_EQ(os_thread_name("segment-worker-0"), "seg-worker-0");
    EXPECT_EQ(os_thread_name("segment-worker-12"), "seg-worker-12");
    EXPECT_EQ(os_thread_name("short"), "short");
    EXPECT_EQ(os_thread_name("m3u8-keepalive-0101_120000_ABCD").size(), OS_THREAD_NAME_MAX);
}

} // namespace
