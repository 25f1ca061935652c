// The settings loader and its typed getters. The store only reads a path, so
// each input is written to config.json in a temporary folder of this run.
// get_download_dir is left out: it creates the folder it reads.
#include "config/config_manager.h"
#include "support/fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace larkspan;
namespace fs = std::filesystem;

namespace {

using Json = ConfigManager::Json;

fs::path& config_dir()
{
    static fs::path dir;
    return dir;
}

const Json& defaults()
{
    static const Json value = {{"download_dir", "/nonexistent/downloads"},
                               {"concurrent_tasks", 1},
                               {"concurrent_segments", 3},
                               {"max_retries", 0},
                               {"language", "en_US"}};
    return value;
}

void remove_config_dir()
{
    fs::remove_all(config_dir());
}

void check_range(int value, int low, int high, const char* what)
{
    fuzz::check(value >= low && value <= high, what);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silence_logs();
    // Memory-backed where there is one: a file written and read per input is
    // the target's main cost, several times over on a disk.
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "larkspan-fuzz-config-XXXXXX").string();
    fuzz::check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
    config_dir() = pattern;
    std::atexit(remove_config_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        std::ofstream out(config_dir() / "config.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const ConfigManager store(config_dir(), defaults(), config_dir() / "downloads");
    check_range(store.get_concurrent_tasks(), 1, 10, "concurrent_tasks in 1..10");
    check_range(store.get_concurrent_segments(), 1, 10, "concurrent_segments in 1..10");
    check_range(store.get_max_retries(), 0, 10, "max_retries in 0..10");
    (void)store.get_language();
    (void)store.get("download_dir");

    const Json all = store.get_all();
    fuzz::check(all.is_object(), "the mapping is an object");
    for (const auto& [key, value] : all.items()) {
        (void)config_value_to_int(value);
    }
    // What the next save would write must load again, members in order.
    const Json saved = Json::parse(format_config_json(all));
    fuzz::check(saved.size() == all.size(), "a saved file keeps every member");
    return 0;
}
