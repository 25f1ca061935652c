// The segment file namer over one run. Input: one segment URL a line, its
// position the line's number unless "<TAB>position" follows; a first line
// "#os windows" (or macos) names for that system. Every name must be a plain
// file name on every system, inside the output folder, and unique in the run.
#include "downloader/segment_namer.h"
#include "support/fuzz_support.h"
#include "support/line_input.h"

#include <QString>

#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

using namespace larkspan;

namespace {

constexpr std::string_view FORBIDDEN("<>:\"/\\|?*\0", 10);

void check_plain_name(const std::string& name)
{
    fuzz::check(!name.empty() && name != "." && name != "..", "a name inside the folder");
    fuzz::check(name.find_first_of(FORBIDDEN) == std::string::npos, "no separator, stream mark or NUL");
    fuzz::check(QString::fromStdString(name).toStdString() == name, "valid UTF-8");
}

OsKind os_of(std::string_view line)
{
    if (line == "#os windows")
        return OsKind::Windows;
    if (line == "#os macos")
        return OsKind::MacOS;
    return OsKind::Other;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto lines = fuzz::split_lines(std::string_view(reinterpret_cast<const char*>(data), size));
    const OsKind os = lines.empty() ? OsKind::Other : os_of(lines.front());
    SegmentNamer namer(os);
    std::set<std::string> used;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view url = lines[i];
        std::size_t index = i;
        if (const std::size_t tab = url.rfind('\t'); tab != std::string_view::npos) {
            const std::string_view digits = url.substr(tab + 1);
            std::uint32_t position = 0;
            if (std::from_chars(digits.data(), digits.data() + digits.size(), position).ptr ==
                digits.data() + digits.size()) {
                index = position;
                url = url.substr(0, tab);
            }
        }
        const std::string name = namer.name_for(std::string(url), index);
        check_plain_name(name);
        const std::string key =
            SegmentNamer::file_names_fold_case(os) ? QString::fromStdString(name).toCaseFolded().toStdString() : name;
        fuzz::check(used.insert(key).second, "no two segments of a run share a file");
    }
    return 0;
}
