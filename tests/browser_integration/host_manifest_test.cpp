#include "browser_integration/extension_ids.h"
#include "browser_integration/host_manifest.h"

#include <gtest/gtest.h>

using namespace larkspan;

TEST(HostManifest, ContractNames)
{
    EXPECT_EQ(NATIVE_HOST_NAME, "io.larkspan.larkspan");
    EXPECT_EQ(CHROMIUM_EXTENSION_ID, "odagakdebneghmdhmicdpcjnmjfejfka");
    EXPECT_EQ(FIREFOX_EXTENSION_ID, "browser@larkspan.io");
    EXPECT_EQ(host_manifest_file_name(), "io.larkspan.larkspan.json");
}

TEST(HostManifest, ExactTextForEachKind)
{
    EXPECT_EQ(host_manifest_json(ManifestKind::Chromium, "/usr/bin/larkspan-host"), R"({
  "name": "io.larkspan.larkspan",
  "description": "Hands the playlists that the browser finds over to Larkspan",
  "path": "/usr/bin/larkspan-host",
  "type": "stdio",
  "allowed_origins": [
    "chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka/"
  ]
}
)");
    EXPECT_EQ(host_manifest_json(ManifestKind::Firefox, "/usr/bin/larkspan-host"), R"({
  "name": "io.larkspan.larkspan",
  "description": "Hands the playlists that the browser finds over to Larkspan",
  "path": "/usr/bin/larkspan-host",
  "type": "stdio",
  "allowed_extensions": [
    "browser@larkspan.io"
  ]
}
)");
}

TEST(HostManifest, WindowsPathIsEscapedJson)
{
    const std::string text =
        host_manifest_json(ManifestKind::Chromium, R"(C:\Program Files\Larkspan\larkspan-host.exe)");
    EXPECT_NE(text.find(R"("path": "C:\\Program Files\\Larkspan\\larkspan-host.exe")"), std::string::npos);
    EXPECT_EQ(manifest_host_program(text, ManifestKind::Chromium), R"(C:\Program Files\Larkspan\larkspan-host.exe)");
}

TEST(HostManifest, ReadsBackOnlyOurHostForOurExtension)
{
    const std::string chromium = host_manifest_json(ManifestKind::Chromium, "/opt/l/larkspan-host");
    const std::string firefox = host_manifest_json(ManifestKind::Firefox, "/opt/l/larkspan-host");
    EXPECT_EQ(manifest_host_program(chromium, ManifestKind::Chromium), "/opt/l/larkspan-host");
    EXPECT_EQ(manifest_host_program(firefox, ManifestKind::Firefox), "/opt/l/larkspan-host");
    // Each kind names the extension its own way.
    EXPECT_EQ(manifest_host_program(chromium, ManifestKind::Firefox), std::nullopt);
    EXPECT_EQ(manifest_host_program(firefox, ManifestKind::Chromium), std::nullopt);

    const char* const refused[] = {
        "",
        "not json",
        "[]",
        R"({"name": "io.other.host", "path": "/x", "type": "stdio",
            "allowed_origins": ["chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka/"]})",
        R"({"name": "io.larkspan.larkspan", "path": "/x", "type": "stdio",
            "allowed_origins": ["chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"]})",
        R"({"name": "io.larkspan.larkspan", "path": "/x", "type": "stdio", "allowed_origins": "chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka/"})",
        R"({"name": "io.larkspan.larkspan", "path": "/x", "type": "pipe",
            "allowed_origins": ["chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka/"]})",
        R"({"name": "io.larkspan.larkspan", "type": "stdio",
            "allowed_origins": ["chrome-extension://odagakdebneghmdhmicdpcjnmjfejfka/"]})",
    };
    for (const char* text : refused) {
        EXPECT_EQ(manifest_host_program(text, ManifestKind::Chromium), std::nullopt) << text;
    }
}
