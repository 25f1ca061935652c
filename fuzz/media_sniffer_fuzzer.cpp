// The soft-error check: what the first bytes of a segment answer look like;
// and the packed-audio timestamp read from the ID3 tag in front.
#include "support/fuzz_support.h"
#include "utils/id3_tag.h"
#include "utils/media_sniffer.h"

#include <cstdint>
#include <string_view>

using namespace larkspan;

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
    if (const auto ticks = id3_transport_timestamp(head)) {
        fuzz::check(*ticks < (std::uint64_t{1} << 33), "a 33-bit timestamp");
        fuzz::check(id3_tag_size(head) > 0 && kind == ContentKind::Id3, "only inside an ID3 tag");
    }
    return 0;
}
