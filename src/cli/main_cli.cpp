// larkspan-dl: the download engine from a terminal. It reads the window
// program's settings for its defaults and never writes them.
#include "cli/cli_options.h"
#include "cli/cli_runner.h"
#include "cli/error_stream_to_log.h"
#include "cli/redacting_log_sink.h"
#include "cli/signal_watch.h"
#include "config/config_manager.h"
#include "logger/logger.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    using namespace larkspan::cli;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ParsedCommandLine parsed = parse_command_line(arguments);
    if (!parsed.options) {
        std::fputs(parsed.text.c_str(), parsed.usage_error ? stderr : stdout);
        return parsed.usage_error ? EXIT_USAGE : EXIT_OK;
    }
    larkspan::use_read_only_config_manager();
    std::shared_ptr<RedactingLogSink> log_sink;
    larkspan::log_to_file_only("larkspan-dl.log", [&log_sink](spdlog::sink_ptr file) {
        log_sink = std::make_shared<RedactingLogSink>(std::move(file));
        return log_sink;
    });
    const ErrorStreamToLog traces_to_log;
    CliRunner runner(*parsed.options, log_sink);
    // Before any other thread: they all inherit the blocked signals. Made
    // after the runner, so ended before it: no signal reaches a runner that
    // is gone.
    const SignalWatch signal_watch([&runner](int) { runner.interrupt(); });
    // The secret store's calls need one; no event loop runs on it.
    const QCoreApplication application(argc, argv);
    return runner.run();
}
