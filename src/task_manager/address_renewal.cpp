#include "task_manager/address_renewal.h"

#include "logger/logger.h"

#include <utility>

namespace larkspan {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("DownloadTaskManager");
    return logger;
}

} // namespace

AddressRenewal::AddressRenewal(Fetch fetch) : fetch_(std::move(fetch))
{
}

void AddressRenewal::segment_written()
{
    std::lock_guard lock(mutex_);
    written_ = true;
}

AddressRenewal::Renewed AddressRenewal::renew(const std::string& playlist_url, const SequenceNumber& sequence,
                                              const std::string& uri)
{
    std::lock_guard lock(mutex_);
    Renewed renewed;
    auto& known = fresh_[playlist_url];
    const auto find_new = [&]() -> std::optional<std::string> {
        const auto it = known.find(sequence);
        if (it == known.end() || it->second == uri)
            return std::nullopt;
        return it->second;
    };
    // A segment still on an address from before the latest refresh takes its
    // new one without asking again.
    if (auto fresh = find_new()) {
        renewed.uri = std::move(fresh);
        return renewed;
    }
    // Refused with nothing written since the last refresh (or ever): the
    // server refuses more than addresses, and asking again would not help.
    if (!written_)
        return renewed;
    written_ = false;
    renewed.refreshed = true;
    try {
        const MediaPlaylist playlist = fetch_(playlist_url);
        known.clear();
        for (const SegmentInfo& segment : playlist.segments)
            known[segment.sequence] = segment.uri;
        log()->info("片段地址被拒绝，已重新获取媒体播放列表: {}（{} 个片段）", playlist_url, known.size());
    } catch (const std::exception& e) {
        renewed.failure = e.what();
        log()->warn("片段地址被拒绝，重新获取媒体播放列表失败: {} - {}", playlist_url, e.what());
        return renewed;
    }
    renewed.uri = find_new();
    return renewed;
}

} // namespace larkspan
