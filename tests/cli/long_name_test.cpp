// larkspan-dl with a name longer than a file name can be: given with -o, or
// the title of a link. The name is shortened before the download, the MP4
// written and the exit status 0.
#include "cli/cli_process.h"

#include "support/local_http_server.h"
#include "support/media_check.h"
#include "utils/helper.h"
#include "utils/link_param.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace fs = std::filesystem;

namespace larkspan::test {
namespace {

std::string cjk_title(int characters)
{
    std::string title;
    for (int i = 0; i < characters; ++i)
        title += "\u957f"; // three bytes each
    return title;
}

QString base64(const std::string& text)
{
    return QString::fromLatin1(QByteArray::fromStdString(text).toBase64());
}

TEST(CliLongName, OutputNameAndLinkTitleAreShortenedAndTheDownloadCompletes)
{
    const HlsStream& stream = hls_stream({});
    LocalHttpServer origin;
    origin.server().Get(".*", [&stream](const httplib::Request& request, httplib::Response& response) {
        const fs::path file = stream.playlist.parent_path() / request.path.substr(1);
        if (request.path.find("..") != std::string::npos || !fs::is_regular_file(file)) {
            response.status = 404;
            return;
        }
        response.set_content(read_file(file), "application/octet-stream");
    });
    origin.start();
    const std::string url = origin.url("/" + stream.playlist.filename().string());
    const std::string title = cjk_title(90);

    struct Case {
        std::string label;
        std::function<QStringList(const CliHome&)> arguments;
    };
    const std::vector<Case> cases = {
        {"-o with a long name",
         [&](const CliHome& home) {
             fs::create_directories(home.downloads()); // a folder that exists: the name itself is looked up
             return QStringList{"-o",
                                QString::fromStdString(path_to_utf8(home.downloads() / path_from_utf8(title)) + ".mp4"),
                                QString::fromStdString(url)};
         }},
        {"a link's long title",
         [&](const CliHome&) {
             return QStringList{"larkspan://download?url=" + base64(url) + "&title=" + base64(title)};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CliHome home;
        CliProcess run(home, c.arguments(home));
        ASSERT_EQ(run.finish(), 0) << run.output() << run.errors();

        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(home.downloads()))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        ASSERT_EQ(files.size(), 1u) << run.output(); // the MP4 alone: no part left
        EXPECT_TRUE(leftover_folders(home.downloads()).empty());
        const std::string name = path_to_utf8(files[0].filename());
        EXPECT_LE(name.size(), MAX_FILE_NAME_BYTES) << name;
        EXPECT_TRUE(is_valid_utf8(name)) << name;
        EXPECT_TRUE(name.starts_with(cjk_title(60))) << name;
        EXPECT_TRUE(name.ends_with(".mp4")) << name;
        EXPECT_TRUE(holds_exactly(files[0], {joined_file(stream.files, ".ts")}));
    }
}

} // namespace
} // namespace larkspan::test
