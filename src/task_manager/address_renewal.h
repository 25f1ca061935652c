#pragma once
// New addresses for segments whose signed addresses expired: when segments
// are refused (401, 403, 410) after others were written, the media playlist
// is fetched again, once per streak of refusals, and each refused segment
// takes the address the new playlist gives its media sequence number (its
// position, when the playlist numbers none: numbering then starts at 0).
#include "m3u8_handler/presentation.h"
#include "m3u8_handler/sequence_number.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace larkspan {

class AddressRenewal {
public:
    // Fetches a media playlist again; throws on failure.
    using Fetch = std::function<MediaPlaylist(const std::string& playlist_url)>;

    explicit AddressRenewal(Fetch fetch);

    // A segment was written: a refusal after this begins a new streak.
    void segment_written();

    struct Renewed {
        std::optional<std::string> uri; // absent: nothing new for the segment
        bool refreshed = false;         // the playlist was fetched for this call
        std::string failure;            // the refresh failed: why
    };
    // The new address of the segment `sequence` of the playlist at
    // `playlist_url`, refused at `uri`. Fetches the playlist when it has not
    // been fetched in this streak; threads that ask meanwhile wait for it.
    Renewed renew(const std::string& playlist_url, const SequenceNumber& sequence, const std::string& uri);

private:
    Fetch fetch_;
    std::mutex mutex_;     // held while fetching: one refresh serves every waiter
    bool written_ = false; // a segment was written since the last refresh (or ever, before one)
    // Playlist URL -> media sequence -> address, from the latest refresh.
    std::map<std::string, std::map<SequenceNumber, std::string>> fresh_;
};

} // namespace larkspan
