#pragma once
// Keeps a working FFmpeg in the per-user tools folder (probe, cached answer,
// verified download and install) and runs the merge of a task's segments.
// TOOLS_DIR/FFMPEG_EXECUTABLE comes first; when it is missing and cannot be
// downloaded, an FFmpeg on the PATH that passes the same check is used.
// A package build (system_only) uses the PATH's FFmpeg alone and never
// downloads.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ffmpeg_manager/merge_session.h"
#include "ffmpeg_manager/system_ffmpeg.h"

namespace spdlog {
class logger;
}

namespace larkspan {

// (bytes downloaded so far, total bytes from Content-Length)
using FFmpegProgressCallback = std::function<void(std::int64_t downloaded, std::int64_t total)>;
// (message, overwrite the previous line)
using FFmpegLogCallback = std::function<void(const std::string& message, bool overwrite)>;
using FFmpegHeartbeatCallback = std::function<void(int tick)>;

// Everything a test needs to point the manager elsewhere. Unset values take
// the constants: TOOLS_DIR, FFMPEG_EXECUTABLE, the source of this system.
struct FFmpegManagerOptions {
    std::optional<std::filesystem::path> tools_dir;
    std::optional<std::string> executable_name;
    std::optional<std::string> download_url;
    std::optional<std::string> digest_url;
    // Empty: the system's certificate authorities.
    std::filesystem::path ca_bundle;
    std::chrono::milliseconds probe_timeout{15000};
    std::chrono::milliseconds merge_timeout{600000};
    std::chrono::milliseconds merge_poll_interval{250};
    std::chrono::seconds download_timeout{30};
    // The PATH value to look for a system FFmpeg in; unset: the process's.
    std::optional<std::string> search_path;
    // Use the system's FFmpeg only, never download one.
    bool system_only = SYSTEM_FFMPEG_ONLY;
    // Without a working provisioned FFmpeg, try the system's before any
    // download (the programs do on Linux, where the distribution's is one
    // package away).
    bool system_first = false;

    // What both programs use: the constants, and system_first on Linux.
    static FFmpegManagerOptions for_programs();
};

class FFmpegManager {
public:
    explicit FFmpegManager(FFmpegProgressCallback progress_callback = {}, FFmpegManagerOptions options = {});

    bool is_ffmpeg_available();
    std::string get_ffmpeg_url() const;
    // Downloads, verifies and installs FFmpeg; never throws. False at once,
    // without a request, in a system_only build.
    bool download_ffmpeg();
    // After a failed download: an FFmpeg on the PATH that passes the check
    // becomes the one used (logged). False when there is none.
    bool use_system_ffmpeg();
    // Available, else downloaded, else the system's.
    bool ensure_ffmpeg();
    // Without running anything: points ffmpeg_path at the FFmpeg a later
    // check tries first (the provisioned one, else the PATH's). False when
    // there is neither.
    bool locate_ffmpeg();
    // Takes `executable` as checked and working: for a caller that remembers
    // an earlier check of the same file and spares the run.
    void accept_checked(const std::filesystem::path& executable);
    // The executable in use once a check has passed; nothing is run.
    std::optional<std::filesystem::path> checked_executable();
    bool system_only() const { return options_.system_only; }
    // The folder a provisioned FFmpeg goes into (for telling the user).
    const std::filesystem::path& tools_dir() const { return tools_dir_; }
    // Joins the segments listed in `concat_file`, read in order as one byte
    // stream, into `output_file`. The log callback is accepted for the
    // caller's convenience and never called.
    bool merge_segments(const std::filesystem::path& concat_file, const std::filesystem::path& output_file,
                        const FFmpegLogCallback& log_callback = {},
                        const FFmpegHeartbeatCallback& heartbeat_callback = {});

    // Starts FFmpeg for a merge fed segment by segment; the session belongs
    // to the calling thread. Throws MergeFailure when FFmpeg is unavailable or
    // cannot be started.
    std::unique_ptr<MergeSession> start_merge(const std::filesystem::path& output_file,
                                              const MergeInput& input = MergeInput::piped_stream());

    // The FFmpeg in use: the provisioned one, or the system's after a
    // fallback. Written under the manager's lock; read it only while no
    // other thread checks or installs.
    std::filesystem::path ffmpeg_path;
    FFmpegProgressCallback progress_callback;

private:
    bool _is_available_locked();
    bool _use_system_locked();
    bool _probe(const std::filesystem::path& executable);
    bool _download_locked();
    std::string _get_digest_url() const;
    std::filesystem::path _temp_dir() const;
    void _fetch_archive(const std::string& url, const std::filesystem::path& archive);
    void _verify_archive(const std::string& url, const std::filesystem::path& archive);
    bool _install_from(const std::filesystem::path& temp_dir);

    FFmpegManagerOptions options_;
    std::filesystem::path tools_dir_;
    std::string executable_name_;
    std::optional<bool> available_;
    std::mutex mutex_;
    std::shared_ptr<spdlog::logger> log_;
};

} // namespace larkspan
