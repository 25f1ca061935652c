/*
 * Checks that a process started through ChildProcess holds descriptors 0, 1 and 2 and no others,
 * even while the parent has a server, a running transfer and a plain file open. The shell child
 * lists its own descriptors on standard error, and the test reads that text after the child has
 * exited.
 */
#include "ffmpeg_manager/child_process.h"
#include "http/http_client.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

using namespace larkspan;
using namespace std::chrono_literals;

namespace {

// The descriptors the shell holds, written to its standard error. `[` is a
// builtin: the test opens nothing itself.
const char* const LIST_FDS = "s=; i=0; while [ $i -lt 1024 ]; do [ -e /proc/$$/fd/$i ] && s=\"$s$i \"; i=$((i+1)); "
                             "done; printf '%s' \"$s\" >&2";

TEST(ChildProcessTest, InheritsNothingButItsStandardDescriptors)
{
    // Declared before the server, so it outlives the handlers that read it by reference.
    std::atomic<bool> released{false};
    test::LocalHttpServer server;
    server.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("video/mp2t", [&](std::size_t offset, httplib::DataSink& sink) {
            // The first call sends one byte; the next one blocks until `released` is set, which
            // keeps both ends of the connection open meanwhile.
            if (offset == 0)
                return sink.write("a", 1);
            while (!released)
                std::this_thread::sleep_for(10ms);
            sink.done();
            return true;
        });
    });
    server.start();
    auto transfer = std::async(std::launch::async, [&] {
        return http::get(server.url("/stall"), http::RequestOptions::with_timeout(20s)).body;
    });
    test::TempDir dir;
    std::FILE* file = std::fopen((dir / "open.txt").c_str(), "w"); // no close-on-exec
    ASSERT_NE(file, nullptr);
    // Gives the transfer time to connect, so that its sockets exist when the child starts.
    std::this_thread::sleep_for(300ms);

    ChildProcess child("/bin/sh", {"-c", LIST_FDS}, ChildProcessOptions{false, true});
    ASSERT_TRUE(child.wait_for_exit(20s));
    EXPECT_EQ(child.take_error_output(), "0 1 2 ");

    std::fclose(file);
    // Must come before get(): the body does not end until the handler sees this flag.
    released = true;
    EXPECT_EQ(transfer.get(), "a");
}

} // namespace
