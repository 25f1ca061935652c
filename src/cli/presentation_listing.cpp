#include "cli/presentation_listing.h"

#include <cstdio>

namespace larkspan::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string quoted(const std::string& text)
{
    return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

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

// "kind key=value ...": a flag that is true as its bare name, texts that may
// hold blanks ("name") quoted.
std::string line_of(const char* kind, const Json& members)
{
    std::string line = kind;
    for (const auto& [key, value] : members.items()) {
        line += ' ';
        if (value.is_boolean()) {
            line += value.get<bool>() ? key : key + "=no";
        } else if (value.is_string()) {
            line += key + "=" + (key == "name" ? quoted(value.get<std::string>()) : value.get<std::string>());
        } else {
            line += key + "=" + value.dump();
        }
    }
    return line;
}

} // namespace

std::vector<std::string> listing_lines(const PresentationDescription& description)
{
    std::vector<std::string> lines;
    for (const auto& v : description.variants)
        lines.push_back(line_of("variant", variant_json(v)));
    for (const auto& r : description.audio)
        lines.push_back(line_of("audio", rendition_json(r)));
    for (const auto& r : description.subtitles)
        lines.push_back(line_of("subtitles", rendition_json(r)));
    for (const auto& c : description.closed_captions)
        lines.push_back(line_of("closed-captions", captions_json(c)));
    if (description.media)
        lines.push_back(line_of("media", media_json(*description.media)));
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
