#include "m3u8_handler/playlist_parser.h"

#include "i18n/i18n.h"
#include "utils/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace larkspan {

namespace {

// The value of "#TAG:value" when `line` is that tag, else absent.
std::optional<std::string_view> tag_value(std::string_view line, std::string_view tag)
{
    if (line.size() < tag.size() || line.substr(0, tag.size()) != tag) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(tag.size());
    if (rest.empty()) {
        return rest;
    }
    if (rest.front() != ':') {
        return std::nullopt; // a longer tag name, e.g. EXT-X-KEYFORMAT
    }
    return rest.substr(1);
}

std::optional<std::string> attribute(const std::vector<std::pair<std::string, std::string>>& attrs,
                                     std::string_view name)
{
    for (const auto& [key, value] : attrs) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// from_chars, not strtod: the C library's readers follow the user's locale,
// whose decimal mark may be a comma.
std::optional<double> parse_decimal(std::string_view text)
{
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

double parse_duration(std::string_view value)
{
    const std::string_view number = trim(value.substr(0, value.find(',')));
    const auto duration = parse_decimal(number);
    if (!duration) {
        throw PlaylistError(i18n()("playlist_bad_duration", {{"value", std::string(number)}}));
    }
    return *duration;
}

PlaylistKey parse_key(std::string_view value)
{
    const auto attrs = parse_attribute_list(value);
    return PlaylistKey{attribute(attrs, "METHOD"), attribute(attrs, "URI"), attribute(attrs, "IV"),
                       attribute(attrs, "KEYFORMAT")};
}

PlaylistVariant parse_variant_attributes(std::string_view value)
{
    const auto attrs = parse_attribute_list(value);
    PlaylistVariant variant;
    if (const auto bandwidth = attribute(attrs, "BANDWIDTH")) {
        variant.bandwidth = parse_unsigned(*bandwidth);
    }
    if (const auto average = attribute(attrs, "AVERAGE-BANDWIDTH")) {
        variant.average_bandwidth = parse_unsigned(*average);
    }
    if (const auto resolution = attribute(attrs, "RESOLUTION")) {
        const auto x = resolution->find_first_of("xX");
        if (x != std::string::npos) {
            const std::string_view text(*resolution);
            variant.height = parse_unsigned(trim(text.substr(x + 1)));
            variant.width = parse_unsigned(trim(text.substr(0, x)));
        }
    }
    if (const auto rate = attribute(attrs, "FRAME-RATE")) {
        variant.frame_rate = parse_decimal(trim(*rate));
    }
    variant.codecs = attribute(attrs, "CODECS");
    variant.audio_group = attribute(attrs, "AUDIO");
    variant.subtitles_group = attribute(attrs, "SUBTITLES");
    variant.closed_captions_group = attribute(attrs, "CLOSED-CAPTIONS");
    if (variant.closed_captions_group == "NONE") {
        variant.closed_captions_group.reset(); // the enumerated NONE; its quotes are gone by now
    }
    return variant;
}

PlaylistRendition parse_rendition(std::string_view value)
{
    const auto attrs = parse_attribute_list(value);
    PlaylistRendition rendition;
    rendition.type = attribute(attrs, "TYPE").value_or("");
    rendition.group_id = attribute(attrs, "GROUP-ID").value_or("");
    rendition.name = attribute(attrs, "NAME").value_or("");
    rendition.language = attribute(attrs, "LANGUAGE");
    rendition.uri = attribute(attrs, "URI");
    rendition.is_default = attribute(attrs, "DEFAULT") == "YES";
    rendition.autoselect = attribute(attrs, "AUTOSELECT") == "YES";
    rendition.forced = attribute(attrs, "FORCED") == "YES";
    rendition.characteristics = attribute(attrs, "CHARACTERISTICS");
    rendition.instream_id = attribute(attrs, "INSTREAM-ID");
    rendition.channels = attribute(attrs, "CHANNELS");
    return rendition;
}

void check_header(const std::vector<std::string_view>& lines)
{
    for (const auto line : lines) {
        const std::string_view text = trim(line);
        if (text.empty()) {
            continue;
        }
        if (text != "#EXTM3U") {
            throw PlaylistError(i18n()("playlist_no_header"));
        }
        return;
    }
    throw PlaylistError(i18n()("playlist_empty"));
}

// Reads the lines after the header, one at a time.
class LineReader {
public:
    LineReader(Playlist& playlist, std::size_t key_copy_budget) : playlist_(playlist), key_copy_budget_(key_copy_budget)
    {
    }

    void read(std::string_view line, std::size_t number)
    {
        line_number_ = number;
        if (line.empty()) {
            return;
        }
        if (line.front() == '#') {
            read_tag(line);
        } else {
            read_uri(std::string(line));
        }
    }

private:
    static bool is_identity(const PlaylistKey& key) { return !key.keyformat || *key.keyformat == "identity"; }

    void read_tag(std::string_view line)
    {
        if (!line.starts_with("#EXT-X-KEY")) {
            key_tags_in_row_ = false;
        }
        if (const auto value = tag_value(line, "#EXTINF")) {
            duration_ = parse_duration(*value);
        } else if (const auto value = tag_value(line, "#EXT-X-STREAM-INF")) {
            playlist_.is_master = true;
            variant_ = parse_variant_attributes(*value);
        } else if (const auto value = tag_value(line, "#EXT-X-KEY")) {
            PlaylistKey key = parse_key(*value);
            // Key tags side by side offer one key in several formats: the
            // plain one ("identity") is the one we can use.
            if (!(key_tags_in_row_ && key_ && is_identity(*key_) && !is_identity(key))) {
                key_ = std::make_shared<const PlaylistKey>(std::move(key));
                key_bytes_ = key_->method.value_or("").size() + key_->uri.value_or("").size() +
                             key_->iv.value_or("").size() + key_->keyformat.value_or("").size();
            }
            key_tags_in_row_ = true;
            return;
        } else if (const auto value = tag_value(line, "#EXT-X-BYTERANGE")) {
            range_ = parse_byte_range(*value);
            range_line_ = line_number_;
            range_text_ = std::string(line);
            if (!range_) {
                throw_bad_range(range_text_);
            }
        } else if (const auto value = tag_value(line, "#EXT-X-MAP")) {
            map_ = std::make_shared<const PlaylistMap>(parse_map(*value));
        } else if (const auto value = tag_value(line, "#EXT-X-MEDIA")) {
            playlist_.renditions.push_back(parse_rendition(*value));
        } else if (line == "#EXT-X-ENDLIST") {
            playlist_.ended = true;
        } else if (const auto value = tag_value(line, "#EXT-X-PLAYLIST-TYPE")) {
            playlist_.playlist_type = std::string(trim(*value));
        } else if (const auto value = tag_value(line, "#EXT-X-TARGETDURATION")) {
            // Only paces the following of a live playlist: a malformed value
            // (sites write "10.0" too) is not worth refusing the playlist for.
            if (const auto seconds = parse_decimal(trim(*value)); seconds && *seconds > 0) {
                playlist_.target_duration = *seconds;
            }
        } else if (line == "#EXT-X-DISCONTINUITY") {
            discontinuity_ = true;
        } else if (line == "#EXT-X-GAP") {
            gap_ = true;
        } else if (const auto value = tag_value(line, "#EXT-X-DISCONTINUITY-SEQUENCE")) {
            playlist_.discontinuity_sequence = parse_unsigned(trim(*value));
            if (!playlist_.discontinuity_sequence) {
                throw PlaylistError(i18n()("playlist_bad_discontinuity_sequence", {{"value", std::string(*value)}}));
            }
        } else if (const auto value = tag_value(line, "#EXT-X-MEDIA-SEQUENCE")) {
            playlist_.media_sequence = SequenceNumber::parse(trim(*value));
            if (!playlist_.media_sequence || playlist_.media_sequence->is_negative()) {
                throw PlaylistError(i18n()("playlist_bad_media_sequence", {{"value", std::string(*value)}}));
            }
        }
    }

    void read_uri(std::string uri)
    {
        if (variant_) {
            variant_->uri = std::move(uri);
            playlist_.variants.push_back(std::move(*variant_));
            variant_.reset();
            return;
        }
        std::optional<ByteRange> range;
        if (range_) {
            // Without an offset the range continues the previous segment's,
            // which must be a range of the same resource; otherwise nothing
            // says where it starts.
            if (!range_->offset && previous_range_uri_ != uri) {
                line_number_ = range_line_;
                throw PlaylistError(i18n()("playlist_byte_range_no_offset",
                                           {{"line", static_cast<long long>(line_number_)}, {"value", range_text_}}));
            }
            range = ByteRange{range_->length, range_->offset.value_or(last_range_end_)};
            // A range that continues the previous one may end past 2^64 - 1.
            if (range->offset > UINT64_MAX - range->length) {
                line_number_ = range_line_;
                throw_bad_range(range_text_);
            }
            last_range_end_ = range->offset + range->length;
        }
        previous_range_uri_ = range ? std::optional<std::string>(uri) : std::nullopt;
        // Every segment carries its own copy of the key.
        if (key_) {
            segment_key_bytes_ += key_bytes_;
            if (segment_key_bytes_ > key_copy_budget_) {
                throw PlaylistError(
                    i18n()("playlist_key_too_long", {{"limit", static_cast<long long>(key_copy_budget_)}}));
            }
        }
        playlist_.segments.push_back(
            PlaylistSegment{std::move(uri), duration_.value_or(0.0), key_, discontinuity_, range, map_, gap_});
        duration_.reset();
        range_.reset();
        discontinuity_ = false;
        gap_ = false;
    }

    [[noreturn]] void throw_bad_range(const std::string& text) const
    {
        throw PlaylistError(
            i18n()("playlist_bad_byte_range", {{"line", static_cast<long long>(line_number_)}, {"value", text}}));
    }

    Playlist& playlist_;
    const std::size_t key_copy_budget_;
    std::optional<PlaylistVariant> variant_;
    std::optional<double> duration_;
    std::shared_ptr<const PlaylistKey> key_;
    bool discontinuity_ = false;
    bool gap_ = false;
    bool key_tags_in_row_ = false;
    std::size_t line_number_ = 0; // of the line being read, from 1
    std::optional<PlaylistByteRange> range_;
    std::size_t range_line_ = 0; // where range_ was written, and how
    std::string range_text_;
    std::optional<std::string> previous_range_uri_; // of the previous segment, when it was a range
    std::uint64_t last_range_end_ = 0;
    std::shared_ptr<const PlaylistMap> map_;
    std::size_t key_bytes_ = 0;         // attribute text of key_
    std::size_t segment_key_bytes_ = 0; // of every segment's copy so far

    PlaylistMap parse_map(std::string_view value) const
    {
        const auto attrs = parse_attribute_list(value);
        PlaylistMap map{attribute(attrs, "URI").value_or(""), std::nullopt, key_};
        if (const auto range = attribute(attrs, "BYTERANGE")) {
            map.range = parse_byte_range(*range);
            if (!map.range || !map.range->offset) { // a map's range names its offset
                throw_bad_range("#EXT-X-MAP:" + std::string(value));
            }
        }
        if (map.uri.empty()) {
            throw PlaylistError(i18n()("playlist_bad_map"));
        }
        return map;
    }
};

} // namespace

PlaylistStart playlist_start(std::string_view head)
{
    constexpr std::string_view HEADER = "#EXTM3U";
    if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF") ||
        head.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
        return PlaylistStart::Yes;
    }
    if (head.size() < UTF8_BOM.size() && UTF8_BOM.starts_with(head)) {
        return PlaylistStart::Undecided;
    }
    if (head.starts_with(UTF8_BOM)) {
        head.remove_prefix(UTF8_BOM.size());
    }
    while (!head.empty() && is_ascii_space(head.front())) {
        head.remove_prefix(1);
    }
    if (head.size() < HEADER.size()) {
        return HEADER.starts_with(head) ? PlaylistStart::Undecided : PlaylistStart::No;
    }
    return head.starts_with(HEADER) ? PlaylistStart::Yes : PlaylistStart::No;
}

std::optional<PlaylistByteRange> parse_byte_range(std::string_view text)
{
    text = trim(text);
    const auto at = text.find('@');
    const auto length = parse_unsigned(text.substr(0, at));
    if (!length) {
        return std::nullopt;
    }
    if (*length == 0) {
        return std::nullopt; // nothing to fetch
    }
    PlaylistByteRange range{*length, std::nullopt};
    if (at != std::string_view::npos) {
        range.offset = parse_unsigned(text.substr(at + 1));
        if (!range.offset || *range.offset > UINT64_MAX - *length) {
            return std::nullopt;
        }
    }
    return range;
}

std::vector<std::pair<std::string, std::string>> parse_attribute_list(std::string_view text)
{
    std::vector<std::pair<std::string, std::string>> attrs;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t equals = text.find('=', pos);
        if (equals == std::string_view::npos) {
            break;
        }
        std::string name(trim(text.substr(pos, equals - pos)));
        std::size_t value_start = equals + 1;
        std::string value;
        if (value_start < text.size() && text[value_start] == '"') {
            const std::size_t close = text.find('"', value_start + 1);
            const std::size_t value_end = close == std::string_view::npos ? text.size() : close;
            value = std::string(text.substr(value_start + 1, value_end - value_start - 1));
            pos = text.find(',', value_end);
        } else {
            const std::size_t comma = text.find(',', value_start);
            value = std::string(trim(text.substr(value_start, comma - value_start)));
            pos = comma;
        }
        attrs.emplace_back(std::move(name), std::move(value));
        if (pos == std::string_view::npos) {
            break;
        }
        ++pos;
    }
    return attrs;
}

std::size_t key_copy_budget(std::size_t playlist_size)
{
    const std::size_t scaled =
        playlist_size > MAX_KEY_COPY_BYTES / KEY_COPY_RATIO ? MAX_KEY_COPY_BYTES : playlist_size * KEY_COPY_RATIO;
    return std::max(MIN_KEY_COPY_BYTES, scaled);
}

Playlist parse_playlist(std::string_view text)
{
    if (text.substr(0, UTF8_BOM.size()) == UTF8_BOM) {
        text.remove_prefix(UTF8_BOM.size());
    }
    const auto lines = split_lines(text);
    check_header(lines);
    Playlist playlist;
    LineReader reader(playlist, key_copy_budget(text.size()));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        reader.read(trim(lines[i]), i + 1);
    }
    return playlist;
}

} // namespace larkspan
