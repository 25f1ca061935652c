#include "cli/cli_options.h"

#include <QCommandLineParser>
#include <QStringList>

namespace larkspan::cli {

namespace {

struct Options {
    QCommandLineOption output{{"o", "output"},
                              "Save as FILE (or into the folder FILE). Default: the settings' download folder, "
                              "the file named after the address or the link's title.",
                              "FILE"};
    QCommandLineOption directory{{"d", "directory"}, "Save into DIR. Default: the settings' download folder.", "DIR"};
    QCommandLineOption quality{{"q", "quality"},
                               "best, worst, 2160p, 1080p, 720p, 480p or a picture height (see --list). "
                               "Default: the settings' preferred quality.",
                               "QUALITY"};
    QCommandLineOption audio{
        "audio", "Sound tracks: LANG[,LANG...], all or none. Default: the settings' languages, else the default track.",
        "LANGS"};
    QCommandLineOption subs{
        "subs", "Subtitle tracks: LANG[,LANG...], all or none. Default: the settings' languages, else none.", "LANGS"};
    QCommandLineOption srt{"srt", "Also save the subtitles as .srt files."};
    QCommandLineOption header{{"H", "header"}, "Send 'Name: value' with every request (repeatable).", "HEADER"};
    QCommandLineOption cookie{"cookie", "Send this Cookie header value.", "VALUE"};
    QCommandLineOption cookies{"cookies", "Send the matching cookies of a Netscape cookies.txt file.", "FILE"};
    QCommandLineOption user_agent{"user-agent", "Send this User-Agent. Default: a desktop browser's.", "UA"};
    QCommandLineOption referer{"referer", "Send this Referer. Default: the link's page, else none.", "URL"};
    QCommandLineOption proxy{"proxy", "Proxy address, none or system. Default: the settings' proxy.", "URL"};
    QCommandLineOption limit_rate{
        "limit-rate", "Limit the speed of all downloads, e.g. 500K or 2M (bytes/s). Default: the settings' limit.",
        "RATE"};
    QCommandLineOption segments{{"j", "segments"},
                                "Segments downloaded at once (1-10). Default: the settings' number (3 unless changed).",
                                "N"};
    QCommandLineOption retries{"retries",
                               "Attempts of a failing segment before the download fails: 1-10 (0 is one attempt, "
                               "no retry) or infinite. Default: 10.",
                               "N"};
    QCommandLineOption live_duration{
        "live-duration", "Stop a live recording after HH:MM:SS. Default: record until the stream ends.", "DURATION"};
    QCommandLineOption list{
        "list",
        "Print the variants and renditions as a table, with the -q, --audio or --subs value of each, then exit."};
    QCommandLineOption json{"json", "Print one JSON object per event on standard output."};
    QCommandLineOption quiet{"quiet", "Print nothing but errors."};
    // Defaults and the exit statuses, below the options.
    static constexpr const char* EPILOGUE =
        "\nOptions not given take the window program's settings, which this program\n"
        "only reads.\n"
        "\nExit status:\n"
        "  0    every download saved\n"
        "  1    a download failed (or FFmpeg is missing)\n"
        "  2    usage error: an option, a value or a link refused\n"
        "  130  interrupted (Ctrl-C, SIGTERM, SIGHUP); the same command run again\n"
        "       continues a paused download\n";
    QCommandLineOption no_continue{"no-continue",
                                   "Start afresh instead of continuing an interrupted download into the same file."};

    QList<QCommandLineOption> all() const
    {
        return {output,  directory, quality,    audio,    subs,    srt,           header, cookie, cookies, user_agent,
                referer, proxy,     limit_rate, segments, retries, live_duration, list,   json,   quiet,   no_continue};
    }
};

std::string text_of(const QString& value)
{
    return value.toStdString();
}

// Reads the options' values into `out`; the error's text when one is refused.
std::optional<std::string> read_values(const QCommandLineParser& parser, const Options& o, CliOptions& out)
{
    auto refused = [](const QCommandLineOption& option, const QString& value) {
        return "invalid value for --" + option.names().constLast().toStdString() + ": '" + value.toStdString() + "'";
    };
    if (parser.isSet(o.output)) {
        const QString value = parser.value(o.output);
        if (value == "-")
            return std::string("cannot write to standard output: an MP4 file must be seekable; give a file name");
        out.output = std::filesystem::path(text_of(value));
    }
    if (parser.isSet(o.directory))
        out.directory = std::filesystem::path(text_of(parser.value(o.directory)));
    if (parser.isSet(o.quality) && !(out.quality = parse_quality(text_of(parser.value(o.quality)))))
        return refused(o.quality, parser.value(o.quality));
    if (parser.isSet(o.audio) && !(out.audio = parse_track_wish(text_of(parser.value(o.audio)))))
        return refused(o.audio, parser.value(o.audio));
    if (parser.isSet(o.subs) && !(out.subtitles = parse_track_wish(text_of(parser.value(o.subs)))))
        return refused(o.subs, parser.value(o.subs));
    for (const QString& value : parser.values(o.header)) {
        auto header = parse_header_option(text_of(value));
        if (!header)
            return std::string("invalid value for --header: expected 'Name: value'");
        out.headers.push_back(std::move(*header));
    }
    if (parser.isSet(o.cookie))
        out.cookie = text_of(parser.value(o.cookie));
    if (parser.isSet(o.cookies))
        out.cookies_file = std::filesystem::path(text_of(parser.value(o.cookies)));
    if (parser.isSet(o.user_agent))
        out.user_agent = text_of(parser.value(o.user_agent));
    if (parser.isSet(o.referer))
        out.referer = text_of(parser.value(o.referer));
    if (parser.isSet(o.proxy))
        out.proxy = text_of(parser.value(o.proxy));
    if (parser.isSet(o.limit_rate) && !(out.limit_rate = parse_rate(text_of(parser.value(o.limit_rate)))))
        return refused(o.limit_rate, parser.value(o.limit_rate));
    if (parser.isSet(o.segments) && !(out.segments = parse_count(text_of(parser.value(o.segments)), 1, 10)))
        return refused(o.segments, parser.value(o.segments));
    if (parser.isSet(o.retries) && !(out.retries = parse_attempts(text_of(parser.value(o.retries)))))
        return refused(o.retries, parser.value(o.retries));
    if (parser.isSet(o.live_duration) &&
        !(out.live_duration = parse_clock_duration(text_of(parser.value(o.live_duration)))))
        return refused(o.live_duration, parser.value(o.live_duration));
    out.save_srt = parser.isSet(o.srt);
    out.list = parser.isSet(o.list);
    out.json = parser.isSet(o.json);
    out.quiet = parser.isSet(o.quiet);
    out.continue_unfinished = !parser.isSet(o.no_continue);
    return std::nullopt;
}

ParsedCommandLine usage_error(const std::string& message)
{
    return {std::nullopt, "larkspan-dl: " + message + "\nTry 'larkspan-dl --help' for more information.\n", true};
}

} // namespace

ParsedCommandLine parse_command_line(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription("Download HLS presentations (M3U8) into MP4 files.\n"
                                     "Ctrl-C pauses a download; the same command run again continues it.");
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const Options o;
    parser.addOptions(o.all());
    const QCommandLineOption help{{"h", "help"}, "Show this help and exit."};
    const QCommandLineOption version{"version", "Show the version and exit."};
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument("URL", "A playlist address or a larkspan:// link.", "URL...");
    if (!parser.parse(arguments))
        return usage_error(parser.errorText().toStdString());
    if (parser.isSet(help))
        return {std::nullopt,
                parser.helpText()
                        .replace(QStringLiteral("[options]"), QStringLiteral("[OPTIONS]"))
                        // Parsed before any application object names the program.
                        .replace(QStringLiteral("<executable_name>"), QStringLiteral("larkspan-dl"))
                        .toStdString() +
                    Options::EPILOGUE,
                false};
    if (parser.isSet(version))
        return {std::nullopt, std::string("larkspan-dl ") + LARKSPAN_VERSION + "\n", false};
    CliOptions options;
    if (const auto error = read_values(parser, o, options))
        return usage_error(*error);
    for (const QString& url : parser.positionalArguments())
        options.urls.push_back(url.toStdString());
    if (options.urls.empty())
        return usage_error("no URL given");
    if (options.output && options.directory)
        return usage_error("--output and --directory cannot be used together");
    std::error_code ec; // a name too long to look up is a file name
    if (options.output && options.urls.size() > 1 && !std::filesystem::is_directory(*options.output, ec))
        return usage_error("--output names one file; with several URLs give a folder or use --directory");
    if (options.quiet && options.json)
        return usage_error("--quiet and --json cannot be used together");
    return {std::move(options), {}, false};
}

} // namespace larkspan::cli
