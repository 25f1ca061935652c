#pragma once
// Chooses the file name of each segment of one run: the URL's last path
// component, decoded and cleaned, with "_2", "_3", ... against repeats and
// "segment_NNNN<ext>" when nothing usable is left. A name never leaves the
// output folder: it holds no separator and is never "." or "..".
#include "constants/platform.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace larkspan {

class SegmentNamer {
public:
    // On systems whose file names ignore letter case, names that differ only
    // in case count as repeats too, so no two segments share a file.
    explicit SegmentNamer(OsKind os = current_os());

    // The name for the segment at `index`; remembered as used.
    std::string name_for(const std::string& segment_url, std::size_t index);

    static bool file_names_fold_case(OsKind os);

    // A name that no segment may take (a file of the run's own beside them).
    void reserve(const std::string& name) { mark_used(name); }

private:
    bool is_used(const std::string& name) const;
    void mark_used(const std::string& name);
    std::string key_of(const std::string& name) const;

    bool fold_case_;
    std::unordered_set<std::string> used_;
    // Next repeat number per name, so thousands of segments with one name
    // ("video.ts?part=N") are named in linear time.
    std::unordered_map<std::string, int> next_repeat_;
};

} // namespace larkspan
