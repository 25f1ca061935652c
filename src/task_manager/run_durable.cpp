// A durable task's run: its folder claimed, its plan written before the
// first request, segments an earlier run finished taken again once their
// size and hash still match, and every new segment synced and hashed before
// the store calls it done.
#include "task_manager/task_run.h"

#include "config/config_manager.h"
#include "logger/logger.h"
#include "task_manager/download_task_manager.h"
#include "task_manager/segment_seal.h"
#include "task_manager/task_record.h"
#include "task_store/folder_lock.h"
#include "task_store/task_store.h"
#include "utils/helper.h"
#include "utils/url_path.h"

#include <fmt/format.h>

#include <cctype>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

// Why the earlier plan of a track no longer holds; empty when it does.
std::string plan_mismatch(const std::vector<PlannedSegment>& earlier, const std::vector<PlannedSegment>& now)
{
    if (earlier.size() != now.size())
        return i18n()("resume_count_changed", {{"before", static_cast<long long>(earlier.size())},
                                                {"now", static_cast<long long>(now.size())}});
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (!(earlier[i].identity == now[i].identity))
            return i18n()("resume_segment_changed", {{"position", static_cast<long long>(i + 1)}});
    }
    return {};
}

// The URL's extension when it is a plain one (FFmpeg may go by it), else ".seg".
std::string plain_extension(const std::string& uri)
{
    const std::string name = url_file_name(uri);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot > 6 || name.size() - dot < 2)
        return ".seg";
    const std::string extension = name.substr(dot);
    for (std::size_t i = 1; i < extension.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(extension[i])))
            return ".seg";
    }
    return extension;
}

} // namespace

bool TaskRun::durable() const
{
    return manager_.durable() && !live_;
}

bool TaskRun::pausing() const
{
    return signal_->pause_requested();
}

fs::path TaskRun::claim_folder()
{
    fs::path dir;
    {
        std::lock_guard lock(manager_.task_lock);
        dir = task_->temp_dir;
    }
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        dir = DownloadTaskManager::partial_root(config_manager().get_download_dir()) / path_from_utf8(task_name_);
    fs::create_directories(dir);
    folder_lock_ = std::make_unique<FolderLock>(dir);
    if (!folder_lock_->held())
        throw std::runtime_error(i18n()("temp_dir_in_use", {{"folder", path_to_utf8(dir)}}));
    // What an earlier run merged is made again from the segments.
    for (const char* name : SegmentDownloader::RESERVED_NAMES)
        fs::remove_all(dir / name, ec);
    return dir;
}

void TaskRun::load_plan()
{
    stored_plan_ = manager_.options_.store->plan(task_name_);
}

std::string TaskRun::durable_file_name(std::size_t index) const
{
    std::lock_guard lock(routes_mutex_);
    if (index >= plan_index_.size())
        return {};
    return plan_[plan_index_[index]].file;
}

void TaskRun::plan_durable(std::size_t track_index, const std::vector<SegmentInfo>& items)
{
    std::vector<PlannedSegment> planned;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PlannedSegment segment;
        segment.track = static_cast<int>(track_index);
        segment.position = static_cast<int>(i);
        segment.identity = segment_identity(items[i]);
        segment.file =
            fmt::format("t{}_{:05d}{}", track_index, i, plain_extension(items[i].uri));
        planned.push_back(std::move(segment));
    }
    std::vector<PlannedSegment> earlier;
    for (const PlannedSegment& segment : stored_plan_) {
        if (segment.track == static_cast<int>(track_index))
            earlier.push_back(segment);
    }
    if (!earlier.empty()) {
        const std::string why = plan_mismatch(earlier, planned);
        if (why.empty()) {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < planned.size(); ++i) {
                if (earlier[i].done) {
                    planned[i].done = true;
                    planned[i].file = earlier[i].file;
                    planned[i].size = earlier[i].size;
                    planned[i].sha256 = earlier[i].sha256;
                    ++kept;
                }
            }
            line("resume_segments_kept",
                 {{"track", track_label(track_index)}, {"count", static_cast<long long>(kept)}});
        } else {
            line("resume_track_restarts", {{"track", track_label(track_index)}, {"cause", why}});
            log_->warn("任务 {} 的轨道 {} 从头下载: {}", task_name_, track_index, why);
        }
    }
    std::vector<PlannedSegment> all;
    {
        std::lock_guard lock(routes_mutex_);
        for (PlannedSegment& segment : planned) {
            plan_index_.push_back(plan_.size());
            reused_.push_back(false);
            plan_.push_back(std::move(segment));
        }
        all = plan_;
    }
    // On disk before the first request of the track.
    manager_.options_.store->put_plan(task_name_, std::move(all));
    manager_.options_.store->flush();
}

std::optional<std::uint64_t> TaskRun::reuse_segment(std::size_t index, const fs::path&)
{
    PlannedSegment planned;
    {
        std::lock_guard lock(routes_mutex_);
        if (index >= plan_index_.size())
            return std::nullopt;
        planned = plan_[plan_index_[index]];
    }
    if (!planned.done)
        return std::nullopt;
    const auto seal = read_seal(temp_dir() / path_from_utf8(planned.file));
    if (seal && seal->size == planned.size && seal->sha256 == planned.sha256) {
        std::lock_guard lock(routes_mutex_);
        reused_[index] = true;
        return seal->size;
    }
    line("resume_segment_damaged", {{"name", planned.file}});
    log_->warn("任务 {} 的片段 {} 与记录不符，重新下载", task_name_, planned.file);
    std::lock_guard lock(routes_mutex_);
    plan_[plan_index_[index]].done = false;
    return std::nullopt;
}

void TaskRun::seal(const SegmentResult& result)
{
    PlannedSegment planned;
    {
        std::lock_guard lock(routes_mutex_);
        if (result.index >= plan_index_.size() || reused_[result.index])
            return;
        planned = plan_[plan_index_[result.index]];
    }
    const auto sealed = seal_segment(result.path);
    if (!sealed)
        return;
    planned.done = true;
    planned.size = sealed->size;
    planned.sha256 = sealed->sha256;
    {
        std::lock_guard lock(routes_mutex_);
        plan_[plan_index_[result.index]] = planned;
    }
    manager_.options_.store->mark_done(task_name_, std::move(planned));
}

void TaskRun::forget_plan()
{
    if (manager_.durable())
        manager_.options_.store->put_plan(task_name_, {});
}

} // namespace larkspan
