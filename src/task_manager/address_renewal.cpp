#include "task_manager/address_renewal.h"

#include "http/http_client.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "utils/url_path.h"

#include <cmath>
#include <utility>

namespace larkspan {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = get_logger("DownloadTaskManager");
    return logger;
}

AddressRenewal::Renewed give_up(std::string cause)
{
    AddressRenewal::Renewed renewed;
    renewed.give_up = std::move(cause);
    return renewed;
}

} // namespace

AddressRenewal::AddressRenewal(Fetch fetch, bool live) : fetch_(std::move(fetch)), live_(live)
{
}

void AddressRenewal::install(Playlist& playlist, const MediaPlaylist& read, Clock::time_point started)
{
    // A slower reading that began earlier never replaces a newer one.
    if (playlist.latest && started <= playlist.latest->started)
        return;
    Reading reading;
    reading.started = started;
    for (const SegmentInfo& segment : read.segments)
        reading.addresses[segment.sequence] = Address{segment.uri, segment.duration, segment.byte_range};
    playlist.latest = std::move(reading);
}

void AddressRenewal::note_reading(const std::string& playlist_url, const MediaPlaylist& playlist,
                                  Clock::time_point started)
{
    std::lock_guard lock(state_mutex_);
    install(playlists_[playlist_url], playlist, started);
}

void AddressRenewal::segment_ended(const std::string& playlist_url, std::size_t index, bool written)
{
    std::lock_guard lock(state_mutex_);
    segments_.erase(index);
    if (written)
        playlists_[playlist_url].written = true;
}

AddressRenewal::Renewed AddressRenewal::take_newer(Playlist& playlist, Segment& segment, const Refusal& refusal,
                                                   bool after_reading)
{
    if (!playlist.latest)
        return {};
    const auto it = playlist.latest->addresses.find(refusal.sequence);
    if (it == playlist.latest->addresses.end()) {
        if (after_reading && !live_)
            return give_up(i18n()("address_no_longer_listed", {{"cause", refusal.cause}}));
        return {};
    }
    const Address& fresh = it->second;
    if (fresh.uri == refusal.uri)
        return {};
    // Another segment at its number (an ad put in front): its address would
    // put the wrong media in this segment's place.
    if (url_path(fresh.uri) != url_path(refusal.planned_uri) || std::abs(fresh.duration - refusal.duration) > 0.0005 ||
        fresh.byte_range != refusal.byte_range) {
        log()->error("重新获取的播放列表在片段的位置列出了另一个片段: {} -> {}", url_file_name(refusal.planned_uri),
                     url_file_name(fresh.uri));
        return give_up(
            i18n()("address_renewed_other_segment", {{"cause", refusal.cause}, {"name", url_file_name(fresh.uri)}}));
    }
    ++segment.renewals;
    segment.address_read = playlist.latest->started;
    Renewed renewed;
    renewed.uri = fresh.uri;
    return renewed;
}

AddressRenewal::Renewed AddressRenewal::renew(const Refusal& refusal)
{
    const auto refused_at = Clock::now();
    std::unique_lock reading_lock(fetch_mutex_);
    {
        std::lock_guard lock(state_mutex_);
        Playlist& playlist = playlists_[refusal.playlist_url];
        Segment& segment = segments_[refusal.index];
        const auto previous = std::exchange(segment.refused_at, refused_at);
        // Its address is not signed (a reading gave it again), or it is gone
        // from a live window: the usual retry rules apply.
        if (segment.unsigned_address ||
            (live_ && playlist.latest && !playlist.latest->addresses.contains(refusal.sequence)))
            return {};
        // Its address came from a reading begun after it was refused before:
        // fresh addresses are refused too, and reading again would not help.
        if ((segment.address_read && previous && *segment.address_read >= *previous) ||
            segment.renewals >= RENEWALS_PER_SEGMENT) {
            log()->error("片段的新地址同样被拒绝，放弃: {}", url_file_name(refusal.planned_uri));
            return give_up(i18n()("address_refused_fresh", {{"cause", refusal.cause}}));
        }
        if (Renewed newer = take_newer(playlist, segment, refusal, false); newer.uri || newer.give_up)
            return newer;
        // Refused before anything was written: the server refuses more than
        // addresses, and the usual retry rules apply.
        if (!playlist.written)
            return {};
    }
    const auto started = Clock::now();
    MediaPlaylist read;
    try {
        read = fetch_(refusal.playlist_url);
    } catch (const http::RequestStopped&) {
        Renewed renewed;
        renewed.stopped = true;
        return renewed;
    } catch (const std::exception& e) {
        log()->warn("片段地址被拒绝，重新获取媒体播放列表失败: {} - {}", refusal.playlist_url, e.what());
        return give_up(i18n()("address_reread_failed", {{"cause", refusal.cause}, {"error", std::string(e.what())}}));
    }
    log()->info("片段地址被拒绝，已重新获取媒体播放列表: {}（{} 个片段）", refusal.playlist_url, read.segments.size());
    std::lock_guard lock(state_mutex_);
    Playlist& playlist = playlists_[refusal.playlist_url];
    Segment& segment = segments_[refusal.index];
    install(playlist, read, started);
    Renewed renewed = take_newer(playlist, segment, refusal, true);
    if (!renewed.uri && !renewed.give_up)
        segment.unsigned_address = true; // the same address again, or none in a live window
    renewed.refreshed = true;
    return renewed;
}

} // namespace larkspan
