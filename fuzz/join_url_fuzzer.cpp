// URI resolution: a base URL and a reference, split at the first line break;
// the whole input is also resolved against a fixed base.
#include "m3u8_handler/m3u8_handler.h"
#include "support/fuzz_support.h"
#include "utils/helper.h"

#include <cstdint>
#include <string>

using namespace larkspan;

namespace {

const std::string FIXED_BASE = "https://media.example.com/a/b/index.m3u8?token=1#f";

// Taken as written: http(s) URLs, and data: URIs, which carry their content.
bool is_http_url(const std::string& text)
{
    return text.starts_with("http:") || text.starts_with("https:") || text.starts_with("data:");
}

void resolve(const std::string& base, const std::string& reference)
{
    const std::string joined = join_url(base, reference);
    const std::string absolute = M3U8Handler::absolute_uri(base, reference);
    fuzz::check(is_http_url(reference) ? absolute == reference : absolute == joined,
                "http(s) and data: URIs as written, every other one resolved");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = text.find('\n');
    if (newline != std::string::npos) {
        resolve(text.substr(0, newline), text.substr(newline + 1));
    }
    resolve(FIXED_BASE, text);
    return 0;
}
