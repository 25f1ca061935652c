/*
 * Runs the download and installation of FFmpegManager against a local HTTPS server. publish puts
 * an archive and its digest into `files`, options() points a manager at both URLs, and
 * download_ffmpeg or ensure_ffmpeg fetches the archive and then the digest, compares them, unpacks
 * and places the executable in `tools`. The tests then look at the installed file, the working
 * folder `temp` and the requests that arrived. The handler reads `files` and `chunked` on the
 * server's threads without a lock, so change them only while no download is running.
 */
#include "archive_builder.h"
#include "config/config_manager.h"
#include "ffmpeg_manager/archive_digest.h"
#include "ffmpeg_manager/ffmpeg_manager.h"

#include "support/local_http_server.h"
#include "support/local_proxy.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using larkspan::FFmpegManager;
using larkspan::FFmpegManagerOptions;
using namespace larkspan::test;

namespace {

// Exits with 0 whatever its arguments are, so it passes the availability probe once it is
// installed and executable.
const std::string kWorkingFfmpeg = "#!/bin/sh\nexit 0\n";

// An HTTPS build provider on 127.0.0.1: serves whatever the test puts in
// `files`, with or without Content-Length.
class Install : public ::testing::Test {
protected:
    // The order of the members matters: the paths and the certificate need `dir`, and the server
    // needs the certificate. Destruction runs backwards, so the folder outlives the server.
    TempDir dir;
    fs::path tools = dir / "bin";
    fs::path temp = tools / "temp_ffmpeg";
    TestCertificate cert = make_test_certificate(dir / "pki");
    LocalHttpServer server{cert.cert_pem, cert.key_pem};
    std::map<std::string, std::string> files;
    bool chunked = false;
    std::mutex seen_mutex;
    std::vector<httplib::Headers> seen_headers;

    void SetUp() override
    {
        // The pattern matches every path. One that is not in `files` gets a 404, which is how a
        // test makes an archive or a digest go missing.
        server.server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // Handlers run on the server's threads, so the list of headers needs the lock.
                std::lock_guard lock(seen_mutex);
                seen_headers.push_back(req.headers);
            }
            const auto it = files.find(req.path);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            // A copy, because the chunked provider runs after this handler has returned and needs
            // a body of its own.
            const std::string body = it->second;
            if (!chunked) {
                res.set_content(body, "application/octet-stream");
                return;
            }
            // Sends the body without a Content-Length, at most 5000 bytes a call. A body of 12000
            // bytes goes out as 5000, 5000 and 2000; the call at offset 12000 then ends it.
            res.set_chunked_content_provider(
                "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
                    if (offset < body.size())
                        sink.write(body.data() + offset, std::min<size_t>(5000, body.size() - offset));
                    else
                        sink.done();
                    return true;
                });
        });
        server.start();
    }

    FFmpegManagerOptions options(const std::string& archive_path = "/builds/ffmpeg.zip",
                                 const std::string& digest_path = "/builds/ffmpeg.zip.sha256") const
    {
        FFmpegManagerOptions o;
        o.tools_dir = tools;
        o.executable_name = "ffmpeg";
        o.download_url = server.url(archive_path);
        o.digest_url = server.url(digest_path);
        // Makes the test certificate acceptable to the client; with an empty bundle the same
        // download fails.
        o.ca_bundle = cert.cert_pem;
        o.download_timeout = std::chrono::seconds(5);
        return o;
    }

    // Publishes an archive of `members` and its SHA-256 next to it.
    void publish(const std::vector<ArchiveMember>& members, ArchiveKind kind = ArchiveKind::Zip,
                 const std::string& path = "/builds/ffmpeg.zip")
    {
        // Each call overwrites this scratch file; the server works from the copies in `files`. The
        // digest goes under the archive's path plus ".sha256", which fits the defaults of
        // options(), so a test that passes another path has to give options() matching ones.
        const fs::path file = dir / "published.bin";
        write_archive(file, kind, members);
        files[path] = read_binary(file);
        files[path + ".sha256"] = larkspan::sha256_file_hex(file) + "\n";
    }

    fs::path installed() const { return tools / "ffmpeg"; }
};

} // namespace

TEST_F(Install, ZipWithExecutableInSubfolder)
{
    std::string padding(50000, 'p'); // several chunks of progress
    publish({dir_member("ffmpeg-7.0-essentials_build/"), file_member("ffmpeg-7.0-essentials_build/README.txt", padding),
             file_member("ffmpeg-7.0-essentials_build/bin/ffmpeg", kWorkingFfmpeg, 0700)});
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    FFmpegManager manager([&](std::int64_t done, std::int64_t total) { progress.emplace_back(done, total); },
                          options());

    ASSERT_TRUE(manager.download_ffmpeg());

    EXPECT_EQ(read_file(installed()), kWorkingFfmpeg);
    // The archive says 0700, so the installer sets 0755 itself and does not just keep the member's
    // mode.
    EXPECT_EQ(fs::status(installed()).permissions(), static_cast<fs::perms>(0755));
    // The file must carry this fixed time and not the moment of installation. file_clock may count
    // from another epoch than Unix time, so the seconds are converted before the comparison.
    EXPECT_EQ(fs::last_write_time(installed()).time_since_epoch(),
              std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1700000000)))
                  .time_since_epoch());
    EXPECT_FALSE(fs::exists(temp));
    const auto size = static_cast<std::int64_t>(files["/builds/ffmpeg.zip"].size());
    ASSERT_FALSE(progress.empty());
    std::int64_t previous = 0;
    // `done` is a running total, not the size of a step. It must rise with every call, by 8192 at
    // most, and end at the full size: 20000 bytes could be reported as 8192, 16384 and 20000.
    for (const auto& [done, total] : progress) {
        EXPECT_EQ(total, size);
        EXPECT_GT(done, previous);
        EXPECT_LE(done - previous, 8192);
        previous = done;
    }
    EXPECT_EQ(previous, size);
    EXPECT_TRUE(manager.is_ffmpeg_available());
}

TEST_F(Install, TarXzCheckedAgainstAChecksumList)
{
    publish({file_member("ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", kWorkingFfmpeg, 0755),
             file_member("ffmpeg-master-latest-linux64-gpl/bin/ffprobe", kWorkingFfmpeg, 0755)},
            ArchiveKind::TarXz, "/latest/ffmpeg-linux64.tar.xz");
    const std::string digest = files["/latest/ffmpeg-linux64.tar.xz.sha256"];
    // The first line holds a wrong digest for another archive, so taking the first one found would
    // fail the check. substr drops the newline that publish adds after the 64 digits.
    files["/latest/checksums.sha256"] =
        std::string(64, '0') + "  ffmpeg-other.tar.xz\n" + digest.substr(0, 64) + "  ffmpeg-linux64.tar.xz\n";
    FFmpegManager manager({}, options("/latest/ffmpeg-linux64.tar.xz", "/latest/checksums.sha256"));

    EXPECT_TRUE(manager.download_ffmpeg());
    EXPECT_EQ(read_file(installed()), kWorkingFfmpeg);
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(Install, ArchiveWithoutTheExactNameFails)
{
    // One name differs in case and the other has a suffix; neither equals the configured "ffmpeg".
    // The digest matches here, so the attempt gets as far as unpacking, and the working folder is
    // removed although the installation fails.
    publish({file_member("bin/FFmpeg", kWorkingFfmpeg, 0755), file_member("bin/ffmpeg.exe", kWorkingFfmpeg, 0755)});
    FFmpegManager manager({}, options());
    EXPECT_FALSE(manager.download_ffmpeg());
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(Install, DigestMismatchOrMissingDigestExtractsNothing)
{
    publish({file_member("bin/ffmpeg", kWorkingFfmpeg, 0755)});
    // The first text is a well-formed digest of something else, the second holds no digest at all.
    // Both must stop the installation before anything is unpacked.
    for (const std::string& published : {std::string(64, 'a') + "\n", std::string("<html>oops</html>")}) {
        files["/builds/ffmpeg.zip.sha256"] = published;
        EXPECT_FALSE(FFmpegManager({}, options()).download_ffmpeg());
    }
    files.erase("/builds/ffmpeg.zip.sha256"); // 404
    EXPECT_FALSE(FFmpegManager({}, options()).download_ffmpeg());

    EXPECT_FALSE(fs::exists(installed()));
    // The failed attempt's folder stays with the archive alone in it.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"ffmpeg.zip"});
}

TEST_F(Install, MemberLeadingOutsideIsRefused)
{
    // The first member is a good executable, yet nothing may be installed: one bad member spoils
    // the whole archive. Seen from `temp`, the other two names lead to `dir`/ffmpeg and
    // `tools`/escaped, the places checked below.
    publish({file_member("bin/ffmpeg", kWorkingFfmpeg, 0755), file_member("../../ffmpeg", "evil"),
             file_member("../escaped", "evil")});
    EXPECT_FALSE(FFmpegManager({}, options()).download_ffmpeg());
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_FALSE(fs::exists(tools / "escaped"));
    EXPECT_FALSE(fs::exists(dir / "ffmpeg"));
}

TEST_F(Install, LinkToAFileOutsideIsNeverInstalled)
{
    write_file(dir / "outside", "secret");
    // The member has the right name and place, and the digest matches, so only the absolute link
    // target can stop it.
    publish({link_member("bin/ffmpeg", (dir / "outside").string())});
    EXPECT_FALSE(FFmpegManager({}, options()).download_ffmpeg());
    EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(Install, NoContentLengthMeansNoProgressCalls)
{
    publish({file_member("bin/ffmpeg", kWorkingFfmpeg, 0755), file_member("bin/big", std::string(40000, 'x'))});
    // Without a Content-Length there is no total to report, so the callback stays silent while the
    // download itself still succeeds.
    chunked = true;
    int calls = 0;
    FFmpegManager manager([&](std::int64_t, std::int64_t) { ++calls; }, options());
    EXPECT_TRUE(manager.download_ffmpeg());
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(fs::exists(installed()));
}

TEST_F(Install, HttpFailuresAndUntrustedServerFail)
{
    publish({file_member("bin/ffmpeg", kWorkingFfmpeg, 0755)});
    // Only the archive's URL is wrong; the default digest URL still answers.
    EXPECT_FALSE(FFmpegManager({}, options("/builds/missing.zip")).download_ffmpeg()); // 404

    FFmpegManagerOptions untrusted = options();
    untrusted.ca_bundle.clear(); // the system's CAs do not know the test certificate
    EXPECT_FALSE(FFmpegManager({}, untrusted).download_ffmpeg());
    EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(Install, RequestsCarryNoUserAgentOfOurOwn)
{
    publish({file_member("bin/ffmpeg", kWorkingFfmpeg, 0755)});
    EXPECT_TRUE(FFmpegManager({}, options()).download_ffmpeg());
    ASSERT_EQ(seen_headers.size(), 2u); // archive, then digest
    for (const auto& headers : seen_headers)
        EXPECT_EQ(headers.count("User-Agent"), 0u);
}

TEST_F(Install, BothDownloadsGoThroughTheConfiguredProxy)
{
    publish({file_member("bin/ffmpeg", kWorkingFfmpeg, 0755)});
    LocalProxy proxy(LocalProxy::Kind::Http);
    auto& config = larkspan::config_manager();
    // This configuration is shared by the whole process and not owned by the manager, so it has to
    // be put back at the end.
    config.set_multiple({{"proxy_mode", "manual"}, {"proxy_url", proxy.url()}});
    EXPECT_TRUE(FFmpegManager({}, options()).download_ffmpeg());
    // HTTPS goes through an HTTP proxy as a CONNECT tunnel, so the proxy sees host and port but no
    // path. Both entries are therefore equal.
    const std::string origin = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(proxy.targets(), (std::vector<std::string>{origin, origin})) << "archive, then digest";

    // Clears the first result, so that the last check speaks for the second attempt alone. The
    // origin server is still up, so a failure with a dead proxy shows that the manager does not
    // fall back to a direct connection.
    fs::remove(installed());
    config.set("proxy_url", "http://127.0.0.1:" + std::to_string(dead_local_port()));
    EXPECT_FALSE(FFmpegManager({}, options()).download_ffmpeg());
    EXPECT_FALSE(fs::exists(installed()));
    // Later tests would otherwise still use the dead proxy. The checks above are EXPECTs because a
    // failed ASSERT would leave the test before this line.
    config.set_multiple({{"proxy_mode", "system"}, {"proxy_url", ""}});
}

TEST_F(Install, ReplacesAnOldExecutableAndReusesALeftoverFolder)
{
    write_file(installed(), "old");
    // Has the name of the new download. If the archive were appended to it instead of replacing
    // it, the digest would not match.
    write_file(temp / "ffmpeg.zip", "partial leftover");
    publish({file_member("bin/ffmpeg", kWorkingFfmpeg, 0755)});
    EXPECT_TRUE(FFmpegManager({}, options()).download_ffmpeg());
    EXPECT_EQ(read_file(installed()), kWorkingFfmpeg);
}

TEST_F(Install, EnsureInstallsOnceAndTheNextCheckProbesAgain)
{
    publish({file_member("bin/ffmpeg", kWorkingFfmpeg, 0755)});
    FFmpegManager manager({}, options());
    // Stores a negative answer first, so the threads below start from a stale cache and the
    // installation has to replace it.
    EXPECT_FALSE(manager.is_ffmpeg_available()); // cached false

    std::atomic<int> successes{0};
    std::vector<std::thread> tasks;
    // All three may find FFmpeg missing at the same time. Each must report success, but only one
    // may download.
    for (int i = 0; i < 3; ++i)
        tasks.emplace_back([&] { successes += manager.ensure_ffmpeg() ? 1 : 0; });
    for (auto& t : tasks)
        t.join();

    EXPECT_EQ(successes, 3);
    EXPECT_EQ(server.request_count("/builds/ffmpeg.zip"), 1); // the others saw the fresh answer
    EXPECT_TRUE(manager.is_ffmpeg_available());
}

TEST_F(Install, InstalledFileThatCannotRunIsUnavailableAfterwards)
{
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // "ELF" is one.
    publish({file_member("ffmpeg",
                         "\x7f"
                         "ELF not for this system",
                         0755)});
    FFmpegManager manager({}, options());
    // The result tells whether the installation worked, not whether the file runs. The next line
    // probes the file afresh and finds out.
    EXPECT_TRUE(manager.ensure_ffmpeg()); // installed, though it cannot run
    EXPECT_FALSE(manager.is_ffmpeg_available());
}
