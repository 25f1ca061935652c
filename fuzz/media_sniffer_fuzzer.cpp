// The soft-error check: what the first bytes of a segment answer look like;
// where MPEG-TS starts behind a picture; and the packed-audio timestamp read
// from the ID3 tag in front.
#include "support/fuzz_support.h"
#include "utils/id3_tag.h"
#include "utils/media_sniffer.h"

#include <cstdint>
#include <string_view>

using namespace larkspan;

namespace {

bool same(const MediaBehindImage& a, const MediaBehindImage& b)
{
    return a.state == b.state && a.start == b.start && a.next == b.next;
}

// A picture in front of MPEG-TS: what is found behind it is MPEG-TS, and a
// scan taken up again where a shorter head left off finds what one scan finds.
void check_media_behind_image(std::string_view head, ContentKind kind)
{
    const MediaBehindImage whole = find_media_behind_image(head, true);
    fuzz::check(kind == ContentKind::Image || whole.state == MediaBehindImage::State::None,
                "only a picture hides media");
    fuzz::check(whole.state != MediaBehindImage::State::NeedMore, "a whole body is decided");
    if (whole.state == MediaBehindImage::State::Found) {
        fuzz::check(whole.start > 0 && whole.start < head.size(), "the media starts inside, after the picture");
        for (std::size_t at = whole.start; at < head.size() && at < whole.start + 8 * 188; at += 188)
            fuzz::check(head[at] == '\x47', "what is behind is MPEG-TS");
    }
    const MediaBehindImage part = find_media_behind_image(head.substr(0, head.size() / 2), false);
    if (part.state == MediaBehindImage::State::NeedMore) {
        fuzz::check(part.next <= head.size() / 2, "the scan goes on from inside what it saw");
        fuzz::check(same(find_media_behind_image(head, true, part.next), whole), "a scan taken up again agrees");
    } else if (part.state == MediaBehindImage::State::Found) {
        fuzz::check(same(part, whole), "a longer head finds the same start");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const ContentKind kind = sniff_content(head);
    fuzz::check(size > 0 || kind == ContentKind::Empty, "only nothing is empty");
    fuzz::check(!is_media_content(kind) || size > 0, "no media without bytes");
    fuzz::check(!content_kind_text(kind).empty(), "every kind has a name");
    if (head.starts_with("<html") || head.starts_with("<!DOCTYPE"))
        fuzz::check(!is_media_content(kind), "a page is never media");
    check_media_behind_image(head, kind);
    if (const auto ticks = id3_transport_timestamp(head)) {
        fuzz::check(*ticks < (std::uint64_t{1} << 33), "a 33-bit timestamp");
        fuzz::check(id3_tag_size(head) > 0 && kind == ContentKind::Id3, "only inside an ID3 tag");
    }
    return 0;
}
