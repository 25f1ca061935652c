#pragma once
// One URL of the command line made ready for the engine: a playlist address
// or a larkspan:// link (its values used as the new-download dialog uses
// them), the options' request context, the file name and, when the options
// ask for tracks, the choice.
#include "cli/cli_options.h"
#include "cli/secret_filter.h"
#include "m3u8_handler/m3u8_handler.h"
#include "task_manager/task_info.h"

#include <functional>
#include <optional>
#include <string>

namespace larkspan::cli {

struct DownloadJob {
    std::string url;
    std::string filename; // without ".mp4"; empty: the engine names it
    std::optional<std::string> referer;
    std::optional<std::string> page_url;
    TaskOptions options;
};

// Thrown for what the user must mend (exit status 2): a link or a request
// context that is refused, an unreadable cookies file.
class JobRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Without the choice (see add_choice). The context's secrets are added to
// `secrets`. Throws JobRefused.
DownloadJob prepare_job(const std::string& argument, const CliOptions& options, SecretFilter& secrets);

// The file name the options give for a URL: --output's file name without
// ".mp4", the link's title, the address's meaningful path component (as the
// window program suggests), else its file name without extension.
std::string job_filename(const std::string& url, const std::optional<std::string>& title, const CliOptions& options);

// The tool's own playlist requests (--list, reading the choice) go as the
// task's will: the job's referer, headers and cookies, the settings' proxy.
// `stop` (may be empty) true ends a request under way (RequestStopped).
M3U8Handler playlist_handler(const DownloadJob& job, std::function<bool()> stop = {});

// Reads the presentation and sets the job's choice from the options' wishes
// (the settings' preferences for the rest). Throws as fetching and reading
// a playlist do; the languages the presentation lacks are returned.
std::vector<std::string> add_choice(DownloadJob& job, const CliOptions& options, const ChoicePreferences& preferences,
                                    std::function<bool()> stop = {});

} // namespace larkspan::cli
