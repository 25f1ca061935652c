#include "cli/presentation_listing.h"

#include "cli/track_choice.h"
#include "logger/log_line_text.h"
#include "m3u8_handler/variant_choice.h"
#include "utils/utf8_text.h"

#include <algorithm>
#include <cstdio>

namespace larkspan::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string join(const std::vector<std::string>& items, const char* separator)
{
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

Json variant_json(const VariantDescription& v)
{
    Json j = Json::object();
    if (v.width && v.height)
        j["resolution"] = std::to_string(*v.width) + "x" + std::to_string(*v.height);
    if (v.bandwidth)
        j["bandwidth"] = *v.bandwidth;
    if (v.average_bandwidth)
        j["average_bandwidth"] = *v.average_bandwidth;
    if (!v.codecs.empty())
        j["codecs"] = join(v.codecs, ",");
    if (v.frame_rate) {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%g", *v.frame_rate);
        j["frame_rate"] = std::string(rate);
    }
    if (v.sound_only)
        j["sound_only"] = true;
    if (v.audio_group)
        j["audio"] = *v.audio_group;
    if (v.subtitles_group)
        j["subtitles"] = *v.subtitles_group;
    if (v.closed_captions_group)
        j["closed_captions"] = *v.closed_captions_group;
    j["uri"] = v.uri;
    return j;
}

Json rendition_json(const RenditionDescription& r)
{
    Json j = Json::object();
    j["group"] = r.group_id;
    if (r.language)
        j["language"] = *r.language;
    j["name"] = r.name;
    if (r.is_default)
        j["default"] = true;
    if (r.autoselect)
        j["autoselect"] = true;
    if (r.forced)
        j["forced"] = true;
    if (r.channels)
        j["channels"] = *r.channels;
    if (r.characteristics)
        j["characteristics"] = *r.characteristics;
    if (r.uri)
        j["uri"] = *r.uri;
    return j;
}

Json captions_json(const ClosedCaptionsDescription& c)
{
    Json j = Json::object();
    j["group"] = c.group_id;
    if (c.language)
        j["language"] = *c.language;
    j["name"] = c.name;
    if (c.instream_id)
        j["instream"] = *c.instream_id;
    return j;
}

Json media_json(const MediaDescription& m)
{
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3f", m.duration);
    Json j = Json::object();
    j["duration"] = std::string(duration);
    j["segments"] = m.segment_count;
    j["live"] = m.live;
    return j;
}

// One row of the table, its cells as they are printed (escaped).
using Row = std::vector<std::string>;

std::string cell(const std::string& text)
{
    return text.empty() ? std::string("-") : escape_control_characters(text);
}

std::string language_cell(const std::optional<std::string>& language, const std::string& language_name)
{
    if (!language)
        return {};
    return language_name.empty() || language_name == *language ? *language : *language + " (" + language_name + ")";
}

// The -q value that picks this variant: its picture's shorter side, else
// best or worst; nothing when no value reaches it.
std::string quality_option(const PresentationDescription& description, const VariantDescription& v)
{
    if (v.width && v.height) {
        const auto side = std::min(*v.width, *v.height);
        const QualityWish up_to{QualityWish::Kind::UpToHeight, static_cast<int>(side)};
        if (variant_for(description, up_to) == &v)
            return "-q " + std::to_string(side) + "p";
    }
    if (variant_for(description, {QualityWish::Kind::Best, 0}) == &v)
        return "-q best";
    if (variant_for(description, {QualityWish::Kind::Worst, 0}) == &v)
        return "-q worst";
    return {};
}

std::string variant_resolution(const VariantDescription& v)
{
    if (v.width && v.height)
        return std::to_string(*v.width) + "x" + std::to_string(*v.height);
    return v.sound_only ? "audio only" : "";
}

bool chosen(const std::vector<std::string>& uris, const RenditionDescription& r)
{
    return r.uri && std::find(uris.begin(), uris.end(), *r.uri) != uris.end();
}

Row rendition_row(const char* kind, std::size_t index, const RenditionDescription& r, bool is_default,
                  const char* option)
{
    return {cell(std::string(1, kind[0]) + std::to_string(index)),
            kind,
            "-",
            "-",
            "-",
            cell(language_cell(r.language, r.language_name)),
            cell(r.name + (r.forced ? " (forced)" : "")),
            is_default ? "*" : "",
            r.language ? std::string(option) + " " + cell(*r.language) : "-"};
}

std::vector<std::string> aligned(const std::vector<Row>& rows)
{
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths.resize(std::max(widths.size(), row.size()));
            widths[c] = std::max(widths[c], utf8_length(row[c]));
        }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size())
                line += std::string(widths[c] - utf8_length(row[c]) + 2, ' ');
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::vector<std::string> listing_lines(const PresentationDescription& description, const ChoicePreferences& preferences)
{
    std::vector<std::string> lines;
    if (description.media) {
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.3f", description.media->duration);
        lines.push_back(std::string(description.media->live ? "live media playlist: " : "media playlist: ") +
                        std::to_string(description.media->segment_count) + " segments, " + duration + " s");
    }
    if (!description.is_master())
        return lines;
    const VariantDescription* taken = preferred_variant(description, preferences);
    const PresentationChoice choice =
        taken ? choose_for_variant(description, *taken, preferences) : PresentationChoice{};
    std::vector<Row> rows{{"ID", "KIND", "RESOLUTION", "BANDWIDTH", "CODECS", "LANGUAGE", "NAME", "DEFAULT", "OPTION"}};
    for (std::size_t i = 0; i < description.variants.size(); ++i) {
        const auto& v = description.variants[i];
        rows.push_back({"v" + std::to_string(i), "video", cell(variant_resolution(v)),
                        v.bandwidth ? bit_rate_text(*v.bandwidth) : "-", cell(join(v.codecs, ",")), "-", "-",
                        &v == taken ? "*" : "", cell(quality_option(description, v))});
    }
    for (std::size_t i = 0; i < description.audio.size(); ++i)
        rows.push_back(rendition_row("audio", i, description.audio[i], chosen(choice.audio_uris, description.audio[i]),
                                     "--audio"));
    for (std::size_t i = 0; i < description.subtitles.size(); ++i)
        rows.push_back(rendition_row("subtitles", i, description.subtitles[i],
                                     chosen(choice.subtitle_uris, description.subtitles[i]), "--subs"));
    for (std::size_t i = 0; i < description.closed_captions.size(); ++i) {
        const auto& c = description.closed_captions[i];
        const std::string name = c.instream_id ? c.name + " (" + *c.instream_id + ")" : c.name;
        rows.push_back({"c" + std::to_string(i), "captions", "-", "-", "-",
                        cell(language_cell(c.language, c.language_name)), cell(name), "", "- (in the picture)"});
    }
    for (auto& line : aligned(rows))
        lines.push_back(std::move(line));
    lines.push_back("* what a download takes without -q, --audio and --subs (the settings' preferences)");
    return lines;
}

Json listing_json(const PresentationDescription& description)
{
    Json j = Json::object();
    j["event"] = "list";
    j["url"] = description.url;
    j["variants"] = Json::array();
    for (const auto& v : description.variants)
        j["variants"].push_back(variant_json(v));
    j["audio"] = Json::array();
    for (const auto& r : description.audio)
        j["audio"].push_back(rendition_json(r));
    j["subtitles"] = Json::array();
    for (const auto& r : description.subtitles)
        j["subtitles"].push_back(rendition_json(r));
    j["closed_captions"] = Json::array();
    for (const auto& c : description.closed_captions)
        j["closed_captions"].push_back(captions_json(c));
    if (description.media)
        j["media"] = media_json(*description.media);
    return j;
}

} // namespace larkspan::cli
