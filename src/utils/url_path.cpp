#include "utils/url_path.h"

#include <algorithm>

namespace larkspan {

std::string_view url_path(std::string_view url)
{
    std::size_t authority = std::string_view::npos;
    if (const std::size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos)
        authority = scheme_end + 3;
    else if (url.starts_with("//"))
        authority = 2;
    if (authority != std::string_view::npos) {
        const std::size_t path_start = url.find_first_of("/?#", authority);
        url = path_start == std::string_view::npos ? std::string_view() : url.substr(path_start);
    }
    return url.substr(0, url.find_first_of("?#"));
}

std::string url_file_name(std::string_view url)
{
    const std::string_view path = url_path(url);
    std::string_view last;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".")
            last = part;
        start = end + 1;
    }
    return std::string(last);
}

} // namespace larkspan
