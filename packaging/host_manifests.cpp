// Writes the host manifests for all users that the Debian package installs,
// from the same functions as the settings' per-user install:
//   host_manifests OUT_DIR HOST_PROGRAM
// makes OUT_DIR/tree/<each browser's folder>/io.larkspan.larkspan.json and
// OUT_DIR/conffiles, which lists those under /etc.
#include "browser_integration/browser_places.h"
#include "browser_integration/host_manifest.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

namespace fs = std::filesystem;
using namespace larkspan;

namespace {

bool write_text(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        std::cerr << "cannot write " << file << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: host_manifests OUT_DIR HOST_PROGRAM\n";
        return 2;
    }
    const fs::path out_dir = argv[1];
    const auto no_env = [](const std::string&) { return std::optional<std::string>(); };
    std::string conffiles;
    for (const BrowserInfo& info : supported_browsers()) {
        // Debian's own folder comes first; the others are other systems'.
        const fs::path dir = manifest_places(info.browser, OsKind::Other, no_env, "/").system_dirs.front();
        const fs::path file = dir / host_manifest_file_name();
        if (!write_text(out_dir / "tree" / file.relative_path(), host_manifest_json(info.kind, argv[2]))) {
            return 1;
        }
        if (file.string().rfind("/etc/", 0) == 0) {
            conffiles += file.string() + "\n";
        }
    }
    return write_text(out_dir / "conffiles", conffiles) ? 0 : 1;
}
