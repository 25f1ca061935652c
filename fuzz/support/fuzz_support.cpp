#include "support/fuzz_support.h"

#include "logger/logger.h"

#include <cstdio>
#include <cstdlib>

namespace larkspan::fuzz {

void silence_logs()
{
    for (const char* component : {"M3U8Handler", "SegmentDownloader", "SegmentDecryptor", "ConfigManager", "I18n"}) {
        get_logger(component)->set_level(spdlog::level::off);
    }
    logger().set_level(spdlog::level::off);
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace larkspan::fuzz
