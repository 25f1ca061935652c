#include "cli/download_job.h"

#include "app/custom_protocol.h"
#include "cli/netscape_cookies.h"
#include "cli/progress_text.h"
#include "cli/track_choice.h"
#include "config/config_manager.h"
#include "http/proxy_settings.h"
#include "http/site_secrets.h"
#include "m3u8_handler/request_headers.h"
#include "utils/helper.h"
#include "utils/save_name.h"
#include "utils/url_path.h"

namespace fs = std::filesystem;

namespace larkspan::cli {

namespace {

std::string read_cookies_file(const fs::path& file)
{
    auto text = read_file_bytes(file);
    if (!text)
        throw JobRefused("cannot read the cookies file " + path_to_utf8(shown_path(file)));
    return std::move(*text);
}

// The link's context with the options laid over it: a header given again
// replaces the link's.
http::RequestContext merged_context(http::RequestContext context, const CliOptions& options)
{
    if (options.user_agent)
        context.user_agent = options.user_agent;
    if (options.referer)
        context.referer = options.referer;
    if (options.cookie)
        context.cookie = options.cookie;
    // Each cookie of the file keeps its own domain, path, secure flag and
    // expiry: it is matched per request, not once for the playlist.
    if (options.cookies_file)
        context.cookies = std::make_shared<const std::vector<http::Cookie>>(
            parse_netscape_cookies(read_cookies_file(*options.cookies_file)));
    for (const auto& [name, value] : options.headers) {
        std::erase_if(context.headers, [&](const auto& header) {
            return QString::fromStdString(header.first).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0;
        });
    }
    context.headers.insert(context.headers.end(), options.headers.begin(), options.headers.end());
    return context;
}

void add_secrets(const http::RequestContext& context, SecretFilter& secrets)
{
    if (context.cookie)
        secrets.add_cookie_header(*context.cookie);
    for (const auto& [name, value] : context.headers)
        secrets.add_header(name, value);
    if (context.cookies)
        for (const auto& cookie : *context.cookies)
            secrets.add(cookie.value);
}

std::string without_mp4(std::string name)
{
    if (name.size() > 4 &&
        QString::fromStdString(name.substr(name.size() - 4)).compare(".mp4", Qt::CaseInsensitive) == 0)
        name.resize(name.size() - 4);
    return name;
}

} // namespace

std::string job_filename(const std::string& url, const std::optional<std::string>& title, const CliOptions& options)
{
    std::error_code ec; // a name too long to look up is a file name
    if (options.output && !fs::is_directory(*options.output, ec))
        return without_mp4(path_to_utf8(options.output->filename()));
    if (title && !title->empty())
        return *title;
    // As the window program names it: the path's component that means
    // something ("lecture-7" of ".../lecture-7/index.m3u8").
    if (const QString meaningful = save_name_from_url(QString::fromStdString(url)); !meaningful.isEmpty())
        return meaningful.toStdString();
    const std::string name = url_file_name(url);
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

DownloadJob prepare_job(const std::string& argument, const CliOptions& options, SecretFilter& secrets)
{
    DownloadJob job;
    std::optional<std::string> title;
    http::RequestContext context;
    if (is_protocol_link(argument)) {
        ProtocolLink link = read_protocol_link(protocol_link_query(argument));
        if (link.refusal)
            throw JobRefused("the link is refused: " + *link.refusal);
        if (!link.params)
            throw JobRefused("the link has no url value");
        job.url = link.params->m3u8_url;
        title = link.params->title;
        job.referer = protocol_referer(link.params->pageurl, link.params->site);
        job.page_url = link.params->pageurl;
        context = link.params->request_context.value_or(http::RequestContext{});
    } else {
        job.url = argument;
    }
    context = merged_context(std::move(context), options);
    add_secrets(context, secrets);
    if (const auto fault = http::validate(context))
        throw JobRefused(*fault);
    if (!context.empty())
        job.options.request_context = std::move(context);
    job.options.duration_limit = options.live_duration;
    job.filename = job_filename(job.url, title, options);
    return job;
}

M3U8Handler playlist_handler(const DownloadJob& job, std::function<bool()> stop)
{
    http::RequestOptions base;
    base.abort_if = std::move(stop);
    base.headers = make_request_headers(job.referer, job.referer, job.options.request_context);
    base.secrets = http::SiteSecrets::for_playlist(job.url, job.options.request_context);
    base.proxy = http::proxy_settings_from(config_manager());
    return M3U8Handler(std::move(base));
}

std::vector<std::string> add_choice(DownloadJob& job, const CliOptions& options, const ChoicePreferences& preferences,
                                    std::function<bool()> stop)
{
    job.options.preferences = preferences;
    if (!options.wants_choice())
        return {};
    const PresentationDescription description = describe_address(playlist_handler(job, std::move(stop)), job.url);
    const TrackWishes wishes{options.quality, options.audio, options.subtitles, options.save_srt};
    job.options.choice = choice_for(description, wishes, preferences);
    std::vector<std::string> missing;
    if (const VariantDescription* variant = options.quality ? variant_for(description, *options.quality)
                                                            : preferred_variant(description, preferences)) {
        for (const auto* wish : {&options.audio, &options.subtitles})
            if (*wish)
                for (auto& language : missing_languages(description, *variant, **wish, wish == &options.audio))
                    missing.push_back(std::move(language));
    }
    return missing;
}

} // namespace larkspan::cli
