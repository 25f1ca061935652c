#include "task_manager/task_record.h"

#include "utils/helper.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace larkspan {

namespace {

using Json = nlohmann::json;

constexpr const char* COOKIE_SECRET = "Cookie";
constexpr const char* COOKIE_FILE_SECRET = "cookies";

std::int64_t seconds_of(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::chrono::system_clock::time_point time_of(std::int64_t seconds)
{
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

Json options_of(const TaskInfo& task)
{
    Json options = Json::object();
    if (task.choice) {
        options["choice"] = {{"variant_uri", task.choice->variant_uri},
                             {"audio_uris", task.choice->audio_uris},
                             {"subtitle_uris", task.choice->subtitle_uris},
                             {"also_save_srt", task.choice->also_save_srt}};
    }
    options["preferences"] = {{"quality", format_preferred_quality(task.preferences.quality)},
                              {"languages", task.preferences.languages}};
    if (task.duration_limit)
        options["duration_limit"] = task.duration_limit->count();
    if (task.request_context) {
        const http::RequestContext& context = *task.request_context;
        Json request = Json::object();
        if (context.user_agent)
            request["user_agent"] = *context.user_agent;
        if (context.referer)
            request["referer"] = *context.referer;
        Json headers = Json::array();
        for (const auto& [name, value] : context.headers) {
            if (!http::is_secret_header(name))
                headers.push_back({name, value});
        }
        request["headers"] = std::move(headers);
        Json secrets = Json::array();
        for (const auto& [name, value] : secrets_of(context))
            secrets.push_back(name);
        request["secrets"] = std::move(secrets);
        // Where the secret headers stood among the others.
        Json order = Json::array();
        for (const auto& [name, value] : context.headers)
            order.push_back(name);
        request["header_order"] = std::move(order);
        options["request"] = std::move(request);
    }
    return options;
}

void read_options(const Json& options, TaskInfo& task, std::vector<std::string>& secret_names)
{
    if (const auto choice = options.find("choice"); choice != options.end() && choice->is_object()) {
        PresentationChoice chosen;
        chosen.variant_uri = choice->value("variant_uri", "");
        chosen.audio_uris = choice->value("audio_uris", std::vector<std::string>{});
        chosen.subtitle_uris = choice->value("subtitle_uris", std::vector<std::string>{});
        chosen.also_save_srt = choice->value("also_save_srt", false);
        task.choice = std::move(chosen);
    }
    if (const auto prefs = options.find("preferences"); prefs != options.end() && prefs->is_object()) {
        task.preferences.quality =
            parse_preferred_quality(prefs->value("quality", "")).value_or(PreferredQuality::Best);
        task.preferences.languages = prefs->value("languages", std::vector<std::string>{});
    }
    if (const auto limit = options.find("duration_limit"); limit != options.end() && limit->is_number_integer())
        task.duration_limit = std::chrono::seconds(limit->get<std::int64_t>());
    const auto request = options.find("request");
    if (request == options.end() || !request->is_object())
        return;
    http::RequestContext context;
    if (request->contains("user_agent"))
        context.user_agent = request->value("user_agent", "");
    if (request->contains("referer"))
        context.referer = request->value("referer", "");
    for (const auto& header : request->value("headers", Json::array())) {
        if (header.is_array() && header.size() == 2 && header[0].is_string() && header[1].is_string())
            context.headers.emplace_back(header[0].get<std::string>(), header[1].get<std::string>());
    }
    secret_names = request->value("secrets", std::vector<std::string>{});
    task.request_context = std::move(context);
}

} // namespace

TaskStatus task_status_of(const std::string& value)
{
    for (const TaskStatus status :
         {TaskStatus::WAITING, TaskStatus::PARSING, TaskStatus::DOWNLOADING, TaskStatus::MERGING,
          TaskStatus::COMPLETED, TaskStatus::FAILED, TaskStatus::CANCELLED, TaskStatus::PAUSED}) {
        if (task_status_value(status) == value)
            return status;
    }
    return TaskStatus::FAILED;
}

StoredTask stored_task_of(const TaskInfo& task, const std::string& owner)
{
    StoredTask stored;
    stored.task_name = task.task_name;
    stored.m3u8_url = task.m3u8_url;
    stored.save_filename = task.save_filename;
    stored.site_referer = task.site_referer;
    stored.page_url = task.page_url;
    stored.status = std::string(task_status_value(task.status));
    stored.progress = task.progress;
    stored.output_file = path_to_utf8(task.output_file);
    stored.temp_dir = path_to_utf8(task.temp_dir);
    stored.bytes_done = task.bytes_done;
    stored.bytes_total = task.bytes_total_estimate;
    stored.error_message = task.error_message;
    stored.live = task.live;
    stored.options_json = options_of(task).dump();
    stored.owner = owner;
    stored.created_at = seconds_of(task.start_time);
    stored.finished_at = task.finish_time ? seconds_of(*task.finish_time) : 0;
    return stored;
}

TaskInfo task_info_of(const StoredTask& stored, std::vector<std::string>& secret_names)
{
    TaskInfo task;
    task.task_name = stored.task_name;
    task.m3u8_url = stored.m3u8_url;
    task.save_filename = stored.save_filename;
    task.site_referer = stored.site_referer;
    task.page_url = stored.page_url;
    task.status = task_status_of(stored.status);
    task.progress = stored.progress;
    task.output_file = path_from_utf8(stored.output_file);
    task.temp_dir = path_from_utf8(stored.temp_dir);
    task.bytes_done = stored.bytes_done;
    task.bytes_total_estimate = stored.bytes_total;
    task.error_message = stored.error_message;
    task.live = stored.live;
    task.start_time = time_of(stored.created_at);
    if (stored.finished_at != 0)
        task.finish_time = time_of(stored.finished_at);
    const Json options = Json::parse(stored.options_json, nullptr, false);
    if (options.is_object())
        read_options(options, task, secret_names);
    return task;
}

TaskSecrets secrets_of(const http::RequestContext& context)
{
    TaskSecrets secrets;
    if (context.cookie)
        secrets[COOKIE_SECRET] = *context.cookie;
    for (const auto& [name, value] : context.headers) {
        if (http::is_secret_header(name))
            secrets[name] = value;
    }
    if (context.cookies && !context.cookies->empty()) {
        Json cookies = Json::array();
        for (const http::Cookie& c : *context.cookies) {
            cookies.push_back({{"domain", c.domain},
                               {"subdomains", c.include_subdomains},
                               {"path", c.path},
                               {"secure", c.secure},
                               {"expires", c.expires},
                               {"name", c.name},
                               {"value", c.value}});
        }
        secrets[COOKIE_FILE_SECRET] = cookies.dump();
    }
    return secrets;
}

void restore_secrets(TaskInfo& task, const TaskSecrets& secrets)
{
    if (secrets.empty())
        return;
    if (!task.request_context)
        task.request_context.emplace();
    http::RequestContext& context = *task.request_context;
    for (const auto& [name, value] : secrets) {
        if (name == COOKIE_SECRET) {
            context.cookie = value;
        } else if (name == COOKIE_FILE_SECRET) {
            const Json cookies = Json::parse(value, nullptr, false);
            auto list = std::make_shared<std::vector<http::Cookie>>();
            for (const auto& c : cookies.is_array() ? cookies : Json::array()) {
                list->push_back({c.value("domain", ""), c.value("subdomains", false), c.value("path", "/"),
                                 c.value("secure", false), c.value("expires", std::int64_t{0}), c.value("name", ""),
                                 c.value("value", "")});
            }
            context.cookies = std::move(list);
        } else {
            context.headers.emplace_back(name, value);
        }
    }
}

SegmentIdentity segment_identity(const SegmentInfo& segment)
{
    SegmentIdentity identity;
    const auto sequence = segment.sequence.minus(SequenceNumber(0));
    identity.media_sequence = segment.is_init ? -1 : static_cast<std::int64_t>(sequence.value_or(0));
    identity.discontinuity_sequence = static_cast<std::int64_t>(segment.discontinuity_sequence);
    identity.duration_us = std::llround(segment.duration * 1e6);
    if (segment.byte_range) {
        identity.range_length = segment.byte_range->length;
        identity.range_offset = segment.byte_range->offset;
    }
    const auto without_query = [](const std::string& uri) { return uri.substr(0, uri.find_first_of("?#")); };
    if (segment.is_init)
        identity.key_reference = "init";
    if (segment.key && segment.key->method && *segment.key->method != "NONE") {
        identity.key_reference += *segment.key->method + ";" + segment.key->iv.value_or("") + ";" +
                                  without_query(segment.key->uri.value_or(""));
    }
    return identity;
}

} // namespace larkspan
