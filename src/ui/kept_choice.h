#pragma once
// What the user chose, told by what stays the same when the playlist is read
// again (with other request values): the variant by its picture size and
// bandwidth, the renditions by group, name and language. Addresses may
// change between two reads, these do not.
#include "m3u8_handler/presentation_choice.h"
#include "m3u8_handler/presentation_description.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace larkspan {

struct KeptChoice {
    struct Rendition {
        std::string group_id;
        std::string name;
        std::optional<std::string> language;
        friend bool operator==(const Rendition&, const Rendition&) = default;
    };
    std::optional<std::uint64_t> width;
    std::optional<std::uint64_t> height;
    std::optional<std::uint64_t> bandwidth;
    std::vector<Rendition> audio;
    std::vector<Rendition> subtitles;
    bool also_save_srt = false;
};

// `choice` (made from `description`) told apart from its addresses; absent
// when it names no variant of `description`.
std::optional<KeptChoice> keep_choice(const PresentationDescription& description, const PresentationChoice& choice);

// The variant of `description` that `kept` chose: the same picture size and
// bandwidth, else the same picture size; null when there is none.
const VariantDescription* kept_variant(const PresentationDescription& description, const KeptChoice& kept);

// The choice for `variant` with the kept renditions that it still offers.
// A list of which none is left (while some were chosen) takes
// `preselected`'s entries instead; one that was left empty stays empty.
PresentationChoice kept_for_variant(const PresentationDescription& description, const VariantDescription& variant,
                                    const KeptChoice& kept, const PresentationChoice& preselected);

} // namespace larkspan
