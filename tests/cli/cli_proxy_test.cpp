// larkspan-dl through the system's own proxies: the --proxy address with its
// credentials, and the failure text when the proxy refuses them.
#include "cli/cli_process.h"

#include "support/local_http_server.h"
#include "support/media_check.h"
#include "support/proxy_process.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

// Serves a finished stream's files.
void serve(LocalHttpServer& server, const HlsStream& stream)
{
    server.server().Get(".*", [&stream](const httplib::Request& request, httplib::Response& response) {
        const fs::path file = stream.playlist.parent_path() / request.path.substr(1);
        if (request.path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
            response.status = 404;
            return;
        }
        response.set_content(read_file(file),
                             file.extension() == ".ts" ? "video/mp2t" : "application/vnd.apple.mpegurl");
    });
    server.start();
}

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

TEST(CliProxy, APasswordThatIsNotUtf8ReachesMicrosocksAndTheStreamIsExact)
{
    if (!ProxyProcess::installed("microsocks")) {
        GTEST_SKIP() << "microsocks is not installed";
    }
    const auto socks = ProxyProcess::microsocks("me", "p\xFFw");
    const HlsStream& stream = hls_stream({});
    LocalHttpServer origin;
    serve(origin, stream);
    const std::string playlist =
        "http://localhost:" + std::to_string(origin.port()) + "/" + stream.playlist.filename().string();
    CliHome home;
    const fs::path file = home.downloads() / "film.mp4";
    CliProcess run(
        home, {"--proxy", text("socks5://me:p%FFw@" + socks->host_port()), "-o", text(file.string()), text(playlist)});
    ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();
    EXPECT_TRUE(holds_exactly(file, {joined_file(stream.files, ".ts")}));
    EXPECT_EQ(origin.total_requests(), static_cast<int>(stream.segments.size()) + 1);
}

TEST(CliProxy, TinyproxyRefusingThePasswordIsNamedNotTheSite)
{
    if (!ProxyProcess::installed("tinyproxy")) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    TempDir dir;
    const auto tinyproxy = ProxyProcess::tinyproxy(dir.path(), "me", "hunter2");
    const HlsStream& stream = hls_stream({});
    LocalHttpServer origin;
    serve(origin, stream);
    const std::string playlist = origin.url("/" + stream.playlist.filename().string());
    CliHome home;
    CliProcess run(home, {"--proxy", text("http://me:wrong-password@" + tinyproxy->host_port()), text(playlist)});
    EXPECT_EQ(run.finish(), 1) << run.output();
    const std::string errors = run.errors();
    EXPECT_NE(errors.find(tinyproxy->host_port()), std::string::npos) << errors;
    EXPECT_EQ(errors.find("HTTP status"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("wrong-password"), std::string::npos) << errors;
    EXPECT_EQ(origin.total_requests(), 0);
}

} // namespace
} // namespace larkspan::test
