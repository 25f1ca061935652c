#pragma once
// The one rule for a URL's file name, used for segment names, shortened
// segment URLs and the name a published digest is looked up by.
#include <string>
#include <string_view>

namespace larkspan {

// The path of a URL, without scheme, authority, query and fragment. Text
// without "scheme://" or a leading "//" is a path already.
std::string_view url_path(std::string_view url);

// The last component of the URL's path, skipping empty components (doubled
// or trailing slashes) and "." ones: ".../b.ts/" gives "b.ts", ".." stays.
// Percent escapes stay as written; empty when the path has no component.
std::string url_file_name(std::string_view url);

} // namespace larkspan
