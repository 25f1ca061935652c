#include "m3u8_handler/webvtt.h"

#include "utils/text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>

namespace larkspan {

namespace {

bool has_arrow(std::string_view line)
{
    return line.find("-->") != std::string_view::npos;
}

// Blocks of lines as WebVTT separates them: only an empty line ends one (a
// line of blanks belongs to the payload), and a line with "-->" past a
// block's second line, or in the header, begins the next block.
std::vector<std::vector<std::string_view>> split_blocks(const std::vector<std::string_view>& lines)
{
    std::vector<std::vector<std::string_view>> blocks(1);
    bool in_header = false;
    bool timing_seen = false;
    for (const std::string_view line : lines) {
        auto& block = blocks.back();
        if (line.empty()) {
            if (!block.empty())
                blocks.emplace_back();
            in_header = timing_seen = false;
            continue;
        }
        if (blocks.size() == 1 && block.empty())
            in_header = line.starts_with("WEBVTT");
        if (has_arrow(line)) {
            if (!block.empty() && (in_header || timing_seen || block.size() >= 2))
                blocks.emplace_back();
            in_header = false;
            timing_seen = true;
        }
        blocks.back().push_back(line);
    }
    if (blocks.back().empty()) {
        blocks.pop_back();
    }
    return blocks;
}

std::optional<std::uint64_t> parse_digits(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool starts_word(std::string_view line, std::string_view word)
{
    return line.starts_with(word) && (line.size() == word.size() || is_ascii_space(line[word.size()]));
}

std::optional<TimestampMap> parse_timestamp_map(std::string_view value)
{
    TimestampMap map;
    bool any = false;
    for (std::size_t start = 0; start <= value.size();) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        const std::string_view part = trim(value.substr(start, comma - start));
        start = comma + 1;
        const auto colon = part.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view name = trim(part.substr(0, colon));
        const std::string_view text = trim(part.substr(colon + 1));
        if (name == "MPEGTS") {
            const auto ticks = parse_digits(text);
            if (!ticks) {
                return std::nullopt;
            }
            map.mpegts = *ticks % (std::uint64_t{1} << 33);
            any = true;
        } else if (name == "LOCAL") {
            const auto local = parse_webvtt_time(text);
            if (!local) {
                return std::nullopt;
            }
            map.local_ms = *local;
            any = true;
        }
    }
    return any ? std::optional(map) : std::nullopt;
}

std::optional<WebVttCue> parse_timing(std::string_view line)
{
    const auto arrow = line.find("-->");
    if (arrow == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view after = trim(line.substr(arrow + 3));
    std::size_t end_length = 0;
    while (end_length < after.size() && !is_ascii_space(after[end_length])) {
        ++end_length;
    }
    const auto start = parse_webvtt_time(trim(line.substr(0, arrow)));
    const auto end = parse_webvtt_time(after.substr(0, end_length));
    if (!start || !end) {
        return std::nullopt;
    }
    return WebVttCue{*start, *end, std::string(trim(after.substr(end_length))), {}};
}

// The line index of a block's timing line: the first, or the second after
// an identifier (which may be any text, "NOTE" too).
std::optional<std::size_t> timing_line(const std::vector<std::string_view>& block)
{
    if (has_arrow(block.front()))
        return 0;
    if (block.size() > 1 && has_arrow(block[1]))
        return 1;
    return std::nullopt;
}

std::optional<WebVttCue> parse_cue(const std::vector<std::string_view>& block, std::size_t timing)
{
    auto cue = parse_timing(block[timing]);
    if (!cue) {
        return std::nullopt;
    }
    for (std::size_t i = timing + 1; i < block.size(); ++i) {
        cue->text += (i > timing + 1 ? "\n" : "") + std::string(block[i]);
    }
    return cue;
}

void append_utf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The character a reference such as "&amp;" or "&#233;" stands for; absent
// when it is none.
std::optional<std::uint32_t> character_reference(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 6> NAMED = {{
        {"amp", '&'},
        {"lt", '<'},
        {"gt", '>'},
        {"nbsp", 0xA0},
        {"lrm", 0x200E},
        {"rlm", 0x200F},
    }};
    for (const auto& [text, code] : NAMED) {
        if (name == text) {
            return code;
        }
    }
    if (name.size() < 2 || name[0] != '#') {
        return std::nullopt;
    }
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    std::uint32_t code = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || code == 0 ||
        code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return code;
}

// "<i.loud>" -> "<i>", "</b>" -> "</b>"; empty for a tag SRT has no use for.
std::string srt_tag(std::string_view tag)
{
    const bool closing = tag.starts_with('/');
    std::string_view name = closing ? tag.substr(1) : tag;
    name = name.substr(0, std::min(name.find_first_of(". \t"), name.size()));
    if (name == "i" || name == "b" || name == "u") {
        return fmt::format("<{}{}>", closing ? "/" : "", name);
    }
    return {};
}

// U+2060 WORD JOINER: zero width, no break.
constexpr std::string_view WORD_JOINER = "\xE2\x81\xA0";

// A payload as text and the tags SRT keeps (<i>, <b>, <u>); other tags are
// dropped and character references decoded.
struct Piece {
    bool is_tag = false;
    std::string text;
};

std::vector<Piece> payload_pieces(std::string_view payload)
{
    std::vector<Piece> pieces;
    auto text = [&pieces]() -> std::string& {
        if (pieces.empty() || pieces.back().is_tag)
            pieces.push_back({false, {}});
        return pieces.back().text;
    };
    for (std::size_t i = 0; i < payload.size();) {
        const char c = payload[i];
        if (c == '<') {
            const auto close = payload.find('>', i);
            if (close == std::string_view::npos) {
                break; // an unfinished tag ends the text
            }
            if (std::string tag = srt_tag(payload.substr(i + 1, close - i - 1)); !tag.empty())
                pieces.push_back({true, std::move(tag)});
            i = close + 1;
            continue;
        }
        if (c == '&') {
            const auto semicolon = payload.find(';', i);
            const auto code = semicolon == std::string_view::npos
                                  ? std::nullopt
                                  : character_reference(payload.substr(i + 1, semicolon - i - 1));
            if (code) {
                append_utf8(text(), *code == '\r' ? '\n' : *code);
                i = semicolon + 1;
                continue;
            }
        }
        text() += c;
        ++i;
    }
    return pieces;
}

// The payload's lines, each text character written by `put`. A line with
// nothing to see is left out (it would end the cue for SRT and WebVTT
// readers); its tags go to the next line shown.
template <typename Put>
std::string render_payload(std::string_view payload, Put put)
{
    std::vector<std::string> lines;
    std::string line;
    std::string pending_tags; // of lines left out
    bool visible = false;
    auto end_line = [&] {
        if (visible)
            lines.push_back(std::exchange(pending_tags, {}) + line);
        line.clear();
        visible = false;
    };
    for (const Piece& piece : payload_pieces(payload)) {
        if (piece.is_tag) {
            (visible ? line : pending_tags) += piece.text;
            continue;
        }
        for (const char c : piece.text) {
            if (c == '\n') {
                end_line();
                continue;
            }
            if (!visible && is_ascii_space(c))
                continue; // leading blanks: the line may be only those
            visible = true;
            put(line, c);
        }
    }
    end_line();
    std::string out;
    for (const std::string& shown : lines)
        out += (out.empty() ? "" : "\n") + shown;
    if (!lines.empty())
        out += pending_tags; // tags after the last text close it
    return std::string(trim(out));
}

std::string clock_text(std::int64_t ms, char decimal_mark)
{
    const std::int64_t clamped = ms < 0 ? 0 : ms;
    return fmt::format("{:02}:{:02}:{:02}{}{:03}", clamped / 3600000, clamped / 60000 % 60, clamped / 1000 % 60,
                       decimal_mark, clamped % 1000);
}

} // namespace

std::optional<std::int64_t> parse_webvtt_time(std::string_view text)
{
    text = trim(text);
    const auto dot = text.find_first_of(".,");
    if (dot == std::string_view::npos || dot + 1 >= text.size()) {
        return std::nullopt;
    }
    std::string_view fraction = text.substr(dot + 1);
    const auto fraction_digits = parse_digits(fraction.substr(0, std::min<std::size_t>(fraction.size(), 3)));
    if (!fraction_digits || !parse_digits(fraction)) {
        return std::nullopt;
    }
    std::int64_t ms = static_cast<std::int64_t>(*fraction_digits);
    for (std::size_t i = fraction.size(); i < 3; ++i) {
        ms *= 10; // ".5" is half a second
    }
    std::vector<std::uint64_t> fields;
    for (std::size_t start = 0; start <= dot;) {
        const std::size_t colon = std::min(text.find(':', start), dot);
        const auto field = parse_digits(text.substr(start, colon - start));
        if (!field) {
            return std::nullopt;
        }
        fields.push_back(*field);
        start = colon + 1;
    }
    if (fields.size() < 2 || fields.size() > 3 || fields.back() > 59 || fields[fields.size() - 2] > 59 ||
        fields.front() > 10'000'000) {
        return std::nullopt;
    }
    const std::uint64_t hours = fields.size() == 3 ? fields[0] : 0;
    return ms + static_cast<std::int64_t>((hours * 3600 + fields[fields.size() - 2] * 60 + fields.back()) * 1000);
}

WebVttSegment parse_webvtt(std::string_view text)
{
    if (text.starts_with(UTF8_BOM)) {
        text.remove_prefix(UTF8_BOM.size());
    }
    WebVttSegment segment;
    const auto blocks = split_blocks(split_lines(text));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& block = blocks[b];
        if (b == 0 && starts_word(block.front(), "WEBVTT")) {
            segment.has_header = true;
        }
        if (const auto timing = timing_line(block)) {
            if (auto cue = parse_cue(block, *timing))
                segment.cues.push_back(std::move(*cue));
            continue;
        }
        if (starts_word(block.front(), "NOTE") || starts_word(block.front(), "STYLE") ||
            starts_word(block.front(), "REGION")) {
            continue;
        }
        // The map belongs in the header; some write it in a block of its own.
        for (const std::string_view line : block) {
            if (segment.cues.empty() && trim(line).starts_with("X-TIMESTAMP-MAP=")) {
                segment.timestamp_map = parse_timestamp_map(trim(line).substr(16));
            }
        }
    }
    return segment;
}

std::string srt_text(std::string_view payload)
{
    return render_payload(payload, [](std::string& out, char c) {
        out += c;
        // SRT readers take "<word>" for a tag and drop it: an invisible word
        // joiner after the bracket keeps it text.
        if (c == '<')
            out += WORD_JOINER;
    });
}

std::string plain_webvtt_text(std::string_view payload)
{
    return render_payload(payload, [](std::string& out, char c) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    });
}

std::string format_srt(const std::vector<WebVttCue>& cues)
{
    std::string out;
    int number = 0;
    for (const WebVttCue& cue : cues) {
        const std::string text = srt_text(cue.text);
        if (text.empty()) {
            continue;
        }
        out += fmt::format("{}\n{} --> {}\n{}\n\n", ++number, clock_text(cue.start_ms, ','),
                           clock_text(cue.end_ms, ','), text);
    }
    return out;
}

std::string format_plain_webvtt(const std::vector<WebVttCue>& cues)
{
    std::string out = "WEBVTT\n\n";
    for (const WebVttCue& cue : cues) {
        const std::string text = plain_webvtt_text(cue.text);
        if (!text.empty())
            out += fmt::format("{} --> {}\n{}\n\n", clock_text(cue.start_ms, '.'), clock_text(cue.end_ms, '.'), text);
    }
    return out;
}

std::string format_webvtt(const std::vector<WebVttCue>& cues)
{
    std::string out = "WEBVTT\n\n";
    for (const WebVttCue& cue : cues) {
        out += fmt::format("{} --> {}{}{}\n{}\n\n", clock_text(cue.start_ms, '.'), clock_text(cue.end_ms, '.'),
                           cue.settings.empty() ? "" : " ", cue.settings, cue.text);
    }
    return out;
}

} // namespace larkspan
