#include "ffmpeg_manager/ffmpeg_manager.h"

#include "config/config_manager.h"
#include "constants/constants.h"
#include "constants/ffmpeg_sources.h"
#include "ffmpeg_manager/archive_digest.h"
#include "ffmpeg_manager/archive_extractor.h"
#include "ffmpeg_manager/child_process.h"
#include "ffmpeg_manager/concat_file.h"
#include "http/http_client.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "utils/helper.h"
#include "utils/url_path.h"

#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// Upper bound in bytes for one write and one progress report while the archive downloads.
constexpr std::size_t kMaxChunk = 8192;
// A published digest file is a few lines; anything bigger is not one.
constexpr std::size_t kMaxDigestFileSize = 1 << 20;

// Both the archive address and the digest address are looked up with this key, which keeps the two
// matched to the same system and CPU.
std::string source_key()
{
    return ffmpeg_source_key(current_os(), QSysInfo::currentCpuArchitecture().toStdString());
}

// Depth-first: a folder's own files before any of its subfolders. Links to
// folders are not followed; a link to a file counts (extraction kept every
// link inside the folder).
std::optional<fs::path> find_executable(const fs::path& dir, const std::string& name)
{
    std::vector<fs::path> subdirs;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_directory() && !entry.is_symlink())
            subdirs.push_back(entry.path());
        else if (entry.is_regular_file() && entry.path().filename() == path_from_utf8(name))
            return entry.path();
    }
    for (const auto& subdir : subdirs) {
        if (auto found = find_executable(subdir, name))
            return found;
    }
    return std::nullopt;
}

// Shared by the archive request and the digest request, so both use the same timeout, certificates
// and proxy.
http::RequestOptions download_options(const FFmpegManagerOptions& options)
{
    // No headers of our own: the build providers get a plain client request.
    http::RequestOptions request = http::RequestOptions::with_timeout(options.download_timeout);
    request.ca_bundle = options.ca_bundle;
    // Behind a proxy the build providers are out of reach without it.
    request.proxy = http::proxy_settings_from(config_manager());
    return request;
}

} // namespace

FFmpegManagerOptions FFmpegManagerOptions::for_programs()
{
    FFmpegManagerOptions options;
    options.system_first = current_system_name() == "Linux";
    return options;
}

// The tools folder and executable name are read from options_, not from the moved-from parameter.
// This relies on options_ being declared before them in the class, since members are initialised
// in declaration order.
FFmpegManager::FFmpegManager(FFmpegProgressCallback progress_callback, FFmpegManagerOptions options)
    : progress_callback(std::move(progress_callback)), options_(std::move(options)),
      tools_dir_(options_.tools_dir ? *options_.tools_dir : consts().TOOLS_DIR),
      executable_name_(options_.executable_name ? *options_.executable_name : consts().FFMPEG_EXECUTABLE),
      log_(get_logger("FFmpegManager"))
{
    ffmpeg_path = tools_dir_ / path_from_utf8(executable_name_);
}

bool FFmpegManager::is_ffmpeg_available()
{
    std::lock_guard lock(mutex_);
    return _is_available_locked();
}

bool FFmpegManager::_is_available_locked()
{
    if (available_)
        return *available_;
    if (options_.system_only)
        return _use_system_locked();
    std::error_code ec;
    available_ = fs::exists(ffmpeg_path, ec) ? _probe(ffmpeg_path) : false;
    if (*available_ && ffmpeg_path == tools_dir_ / path_from_utf8(executable_name_))
        log_->info("使用工具目录中的 FFmpeg: {}", path_to_utf8(ffmpeg_path));
    else if (*available_)
        log_->info("使用系统的 FFmpeg: {}", path_to_utf8(ffmpeg_path));
    else if (options_.system_first)
        return _use_system_locked();
    return *available_;
}

bool FFmpegManager::use_system_ffmpeg()
{
    std::lock_guard lock(mutex_);
    return _use_system_locked();
}

// Needs mutex_ held. ffmpeg_path changes only after the probe has passed; both failure branches
// leave it alone and store a negative verdict, so later checks answer at once without searching
// again.
bool FFmpegManager::_use_system_locked()
{
    const std::string search_path = options_.search_path ? *options_.search_path : process_env("PATH").value_or("");
    const auto found = find_on_search_path(current_os(), search_path, executable_name_, is_executable_file);
    if (!found) {
        log_->warn("PATH 中没有 FFmpeg");
        available_ = false;
        return false;
    }
    if (!_probe(*found)) {
        log_->warn("PATH 中的 FFmpeg 未通过检查: {}", path_to_utf8(*found));
        available_ = false;
        return false;
    }
    log_->info("使用系统的 FFmpeg: {}", path_to_utf8(*found));
    ffmpeg_path = *found;
    available_ = true;
    return true;
}

// Leaves available_ unset, so a later check still runs the probe. True from the two file lookups
// therefore means that a candidate exists, not that it works. Once a verdict is cached, that
// verdict is the answer.
bool FFmpegManager::locate_ffmpeg()
{
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (available_)
        return *available_;
    if (!options_.system_only && fs::exists(ffmpeg_path, ec))
        return true;
    const std::string search_path = options_.search_path ? *options_.search_path : process_env("PATH").value_or("");
    const auto found = find_on_search_path(current_os(), search_path, executable_name_, is_executable_file);
    if (found)
        ffmpeg_path = *found;
    return found.has_value();
}

// Path and verdict change under one lock, so no locked reader sees the new path paired with an old
// verdict.
void FFmpegManager::accept_checked(const fs::path& executable)
{
    std::lock_guard lock(mutex_);
    log_->info("FFmpeg 已检查过: {}", path_to_utf8(executable));
    ffmpeg_path = executable;
    available_ = true;
}

// Empty both before the first check and after a failed one; the two cases cannot be told apart
// here.
std::optional<fs::path> FFmpegManager::checked_executable()
{
    std::lock_guard lock(mutex_);
    if (available_ && *available_)
        return ffmpeg_path;
    return std::nullopt;
}

// Judges by exit code alone: 0 passes, any other code fails, and so does the -1 of a process ended
// by a signal. A program that cannot be started throws in the ChildProcess constructor, which
// becomes false here.
bool FFmpegManager::_probe(const fs::path& executable)
{
    try {
        ChildProcess process(executable, {"-version"});
        // Running past the limit counts as working: the program did start, so a slow machine does
        // not trigger a download.
        if (!process.wait_for_exit(options_.probe_timeout)) {
            process.kill();
            log_->warn("FFmpeg 检查超时，假设 FFmpeg 可用");
            return true;
        }
        const int code = process.exit_code();
        log_->info("FFmpeg 检查返回码: {}", code);
        return code == 0;
    } catch (const std::exception& e) {
        log_->warn("检查 FFmpeg 失败: {}", e.what());
        return false;
    }
}

// An address from the options wins over the table. The result is empty when the table has no entry
// for this system, which _download_locked() turns into a failure.
std::string FFmpegManager::get_ffmpeg_url() const
{
    if (options_.download_url)
        return *options_.download_url;
    const auto& urls = consts().FFMPEG_DOWNLOAD_URLS;
    const auto it = urls.find(source_key());
    return it == urls.end() ? std::string() : it->second;
}

// An empty result makes _verify_archive() throw, so an archive without a digest address is never
// installed.
std::string FFmpegManager::_get_digest_url() const
{
    if (options_.digest_url)
        return *options_.digest_url;
    const auto urls = ffmpeg_digest_urls();
    const auto it = urls.find(source_key());
    return it == urls.end() ? std::string() : it->second;
}

fs::path FFmpegManager::_temp_dir() const
{
    return tools_dir_ / "temp_ffmpeg";
}

bool FFmpegManager::download_ffmpeg()
{
    std::lock_guard lock(mutex_);
    return _download_locked();
}

bool FFmpegManager::ensure_ffmpeg()
{
    // One hold across check and install: concurrent tasks never install into
    // the same temporary folder, and a waiting task sees the outcome.
    std::lock_guard lock(mutex_);
    if (_is_available_locked()) {
        log_->info("FFmpeg 已可用");
        return true;
    }
    // With system_only set, the availability check above has already searched the PATH, so a
    // second search would add nothing.
    if (options_.system_only)
        return false;
    log_->warn("FFmpeg 不可用，尝试下载");
    // The PATH is searched only after the download has failed.
    return _download_locked() || _use_system_locked();
}

// Needs mutex_ held. Exceptions derived from std::exception are logged and become false, which
// lets ensure_ffmpeg() go on to its fallback.
bool FFmpegManager::_download_locked()
{
    if (options_.system_only) {
        log_->error("此版本只使用系统的 FFmpeg，不下载");
        return false;
    }
    log_->info("开始下载 FFmpeg");
    try {
        const fs::path temp_dir = _temp_dir();
        fs::create_directories(temp_dir);
        const std::string url = get_ffmpeg_url();
        log_->info("从 {} 下载 FFmpeg", url);
        if (url.empty())
            throw std::runtime_error("没有适用于此系统的 FFmpeg 下载地址");
        // The local name is fixed whatever the real format; extraction accepts both ZIP and
        // tar.xz.
        const fs::path archive = temp_dir / "ffmpeg.zip";
        _fetch_archive(url, archive);
        log_->info("FFmpeg 下载完成，开始解压");
        _verify_archive(url, archive);
        extract_archive(archive, temp_dir);
        // The result is kept so that the temporary folder is removed before either outcome is
        // reported.
        const bool installed = _install_from(temp_dir);
        fs::remove_all(temp_dir);
        if (!installed) {
            log_->error("未找到 FFmpeg 可执行文件");
            return false;
        }
        log_->info("FFmpeg 设置完成");
        ffmpeg_path = tools_dir_ / path_from_utf8(executable_name_);
        // Drops the old verdict, typically the false that led to this download. The next check
        // then probes the new executable.
        available_.reset();
        return true;
    } catch (const std::exception& e) {
        log_->error("下载/安装 FFmpeg 失败: {}", e.what());
        return false;
    }
}

void FFmpegManager::_fetch_archive(const std::string& url, const fs::path& archive)
{
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("无法写入文件: " + path_to_utf8(archive));
    std::int64_t total = 0;
    std::int64_t downloaded = 0;
    const auto on_head = [&](const http::Response& head) {
        // Without a Content-Length the total stays 0, and the progress callback is then not
        // called.
        total = static_cast<std::int64_t>(head.content_length.value_or(0));
    };
    const auto sink = [&](std::string_view data) {
        // Splits whatever size the HTTP client delivers. A block of 20000 bytes becomes writes of
        // 8192, 8192 and 3616 bytes, with up to three progress reports.
        for (std::size_t offset = 0; offset < data.size(); offset += kMaxChunk) {
            const std::string_view chunk = data.substr(offset, kMaxChunk);
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (!out)
                throw std::runtime_error("无法写入文件: " + path_to_utf8(archive));
            downloaded += static_cast<std::int64_t>(chunk.size());
            if (progress_callback && total > 0)
                progress_callback(downloaded, total);
            log_->debug("已下载: {}", format_file_size(static_cast<double>(downloaded)));
        }
        return true;
    };
    http::get_to_sink(url, sink, download_options(options_), on_head);
    // Flushes buffered data first, so a disk that fills up at the very end is still noticed.
    out.close();
    if (!out)
        throw std::runtime_error("无法写入文件: " + path_to_utf8(archive));
}

void FFmpegManager::_verify_archive(const std::string& url, const fs::path& archive)
{
    // Nothing of the archive is unpacked or run unless it is exactly what the
    // provider published.
    const std::string digest_url = _get_digest_url();
    if (digest_url.empty())
        throw std::runtime_error("没有 FFmpeg 压缩包的校验值地址");
    std::string published;
    const auto sink = [&](std::string_view data) {
        published.append(data);
        // Answers false once the collected text exceeds 1 MiB, which bounds the memory a wrong
        // address can use.
        return published.size() <= kMaxDigestFileSize;
    };
    http::get_to_sink(digest_url, sink, download_options(options_));
    // Searches under the file name from the URL, because the local copy is always called
    // ffmpeg.zip.
    const auto expected = find_published_sha256(published, url_file_name(url));
    if (!expected)
        throw std::runtime_error("无法从 " + digest_url + " 读取 FFmpeg 压缩包的 SHA-256");
    const std::string actual = sha256_file_hex(archive);
    // An exact text comparison, so both digests must use the same letter case.
    if (actual != *expected)
        throw std::runtime_error("FFmpeg 压缩包校验失败: SHA-256 为 " + actual + "，应为 " + *expected);
}

// Returns false before touching the installed executable when the unpacked tree holds no file of
// the expected name. File system errors throw and are caught in _download_locked().
bool FFmpegManager::_install_from(const fs::path& temp_dir)
{
    const auto executable = find_executable(temp_dir, executable_name_);
    if (!executable)
        return false;
    // Always into the tools folder, whichever FFmpeg is in use now.
    const fs::path target = tools_dir_ / path_from_utf8(executable_name_);
    fs::create_directories(tools_dir_);
    fs::copy_file(*executable, target, fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::status(*executable).permissions());
    fs::last_write_time(target, fs::last_write_time(*executable));
    log_->info("FFmpeg 复制到: {}", path_to_utf8(target));
    // Replaces the permissions copied above, so the file is executable even if the archive stored
    // no execute bit.
    if (current_os() != OsKind::Windows)
        fs::permissions(target, static_cast<fs::perms>(0755));
    return true;
}

// The lock must not be held on entry, because is_ffmpeg_available() takes it.
std::unique_ptr<MergeSession> FFmpegManager::start_merge(const fs::path& output_file, const MergeInput& input)
{
    if (!is_ffmpeg_available()) {
        log_->error("FFmpeg 不可用，无法合并");
        throw MergeFailure(i18n()("ffmpeg_unavailable"));
    }
    log_->info("开始合并视频片段到 {}", path_to_utf8(output_file));
    // A private copy taken under the lock; the session is then created without holding it, so a
    // merge does not block checks or installs.
    fs::path executable;
    {
        std::lock_guard lock(mutex_);
        executable = ffmpeg_path;
    }
    return std::make_unique<MergeSession>(
        executable, input, output_file,
        MergeSessionOptions{.timeout = options_.merge_timeout, .poll_interval = options_.merge_poll_interval}, log_);
}

// Reports failures as false and a log entry, unlike start_merge(), which throws. The list is read
// before FFmpeg starts, and its order is the order in which the segments are fed.
bool FFmpegManager::merge_segments(const fs::path& concat_file, const fs::path& output_file,
                                   const FFmpegLogCallback& /*log_callback*/,
                                   const FFmpegHeartbeatCallback& heartbeat_callback)
{
    try {
        const auto segments = read_concat_file(concat_file);
        auto session = start_merge(output_file);
        for (const auto& segment : segments)
            session->feed_file(segment);
        session->finish(heartbeat_callback);
        log_->info("视频合并成功");
        return true;
    } catch (const MergeFailure& e) {
        log_->error("视频合并失败: {}", e.what());
    } catch (const std::exception& e) {
        log_->error("视频合并异常: {}", e.what());
    }
    return false;
}

} // namespace larkspan
