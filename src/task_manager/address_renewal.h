#pragma once
// New addresses for segments whose signed addresses expired: a segment
// refused (401, 403, 410) is given an address newer than the refused one,
// from the latest reading of its media playlist (the live follower's
// readings count), or from a reading made for it. One reading serves every
// segment refused while it runs, and a segment refused at an address from a
// reading made after its previous refusal is given up: fresh addresses are
// refused too. A new address is taken only for the same segment (same path,
// duration and byte range at its media sequence number); a playlist that
// lists another one there fails the segment. Each segment is given a few new
// addresses at most, so attempts stay bounded whatever the server does; one
// whose address a reading gives again unchanged is not signed, and the usual
// retry rules apply to it.
#include "m3u8_handler/presentation.h"
#include "m3u8_handler/sequence_number.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace larkspan {

class AddressRenewal {
public:
    using Clock = std::chrono::steady_clock;
    // Fetches a media playlist again; throws on failure.
    using Fetch = std::function<MediaPlaylist(const std::string& playlist_url)>;

    // `live`: a segment the playlist no longer lists has left the window
    // (the usual retry rules decide); otherwise it is given up.
    AddressRenewal(Fetch fetch, bool live);

    // A segment refused at `uri`; its identity is taken from the address it
    // was planned with.
    struct Refusal {
        std::string playlist_url;
        std::size_t index = 0; // the segment's position in the run
        SequenceNumber sequence;
        std::string planned_uri;
        double duration = 0.0;
        std::optional<ByteRange> byte_range;
        std::string uri;   // the address refused
        std::string cause; // "HTTP 403"
    };
    struct Renewed {
        std::optional<std::string> uri;     // the new address, to be tried at once
        std::optional<std::string> give_up; // the segment fails with this cause
        bool stopped = false;               // the run's stop broke the reading off
        bool refreshed = false;             // the playlist was read for this call
    };
    // Reads the playlist again when there is no newer address; threads that
    // ask meanwhile wait for that reading.
    Renewed renew(const Refusal& refusal);

    // A reading of the playlist made elsewhere (the live follower), begun at `started`.
    void note_reading(const std::string& playlist_url, const MediaPlaylist& playlist, Clock::time_point started);
    // A segment ended; `written`: its file is there.
    void segment_ended(const std::string& playlist_url, std::size_t index, bool written);

    // New addresses one segment may be given.
    static constexpr int RENEWALS_PER_SEGMENT = 3;

private:
    struct Address {
        std::string uri;
        double duration = 0.0;
        std::optional<ByteRange> byte_range;
    };
    struct Reading {
        Clock::time_point started;
        std::map<SequenceNumber, Address> addresses;
    };
    struct Playlist {
        std::optional<Reading> latest;
        bool written = false; // a segment of it was ever written
    };
    // Only for segments that were refused, until they end.
    struct Segment {
        std::optional<Clock::time_point> refused_at;
        std::optional<Clock::time_point> address_read; // when the reading of its address began
        int renewals = 0;
        bool unsigned_address = false; // reading again gives no other address: renewing cannot help
    };

    void install(Playlist& playlist, const MediaPlaylist& read, Clock::time_point started);
    // The latest reading's address for the refused segment, if newer than the refused one.
    Renewed take_newer(Playlist& playlist, Segment& segment, const Refusal& refusal, bool after_reading);

    Fetch fetch_;
    const bool live_;
    std::mutex fetch_mutex_; // held while reading: one reading serves every waiter
    std::mutex state_mutex_; // guards what follows; never held while reading
    std::map<std::string, Playlist> playlists_;
    std::unordered_map<std::size_t, Segment> segments_;
};

} // namespace larkspan
