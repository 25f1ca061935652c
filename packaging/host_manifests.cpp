// Writes the system-wide host manifests that the Debian package installs,
// from the same function as the settings' per-user install:
//   host_manifests OUT_DIR HOST_PROGRAM
// makes OUT_DIR/chromium/io.larkspan.larkspan.json and OUT_DIR/firefox/...
#include "browser_integration/host_manifest.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: host_manifests OUT_DIR HOST_PROGRAM\n";
        return 2;
    }
    const fs::path out_dir = argv[1];
    for (const auto& [folder, kind] : {std::pair{"chromium", larkspan::ManifestKind::Chromium},
                                       std::pair{"firefox", larkspan::ManifestKind::Firefox}}) {
        const fs::path file = out_dir / folder / larkspan::host_manifest_file_name();
        fs::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << larkspan::host_manifest_json(kind, argv[2]);
        if (!out.flush()) {
            std::cerr << "cannot write " << file << "\n";
            return 1;
        }
    }
    return 0;
}
