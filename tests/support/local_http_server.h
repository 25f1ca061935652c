#pragma once
// A cpp-httplib server on 127.0.0.1, on a free port, served from a background
// thread, for tests and benchmarks.
//
//   larkspan::test::LocalHttpServer server;           // or (cert, key) for HTTPS
//   server.server().Get("/a.m3u8", [](const httplib::Request&, httplib::Response& res) {
//       res.set_content("#EXTM3U\n", "application/vnd.apple.mpegurl");
//   });
//   server.start();                                   // register handlers first
//   std::string url = server.url("/a.m3u8");          // "http://127.0.0.1:<port>/a.m3u8"
//   server.request_count("/a.m3u8");                  // requests seen for that path
//
// The destructor stops the server and joins its thread.
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace larkspan::test {

class LocalHttpServer {
public:
    // Plain HTTP; `threads` bounds the requests served at once.
    explicit LocalHttpServer(std::size_t threads = 16);
    // HTTPS with a PEM certificate and its private key.
    LocalHttpServer(const std::filesystem::path& cert, const std::filesystem::path& key, std::size_t threads = 16);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Register handlers here before start().
    httplib::Server& server() { return *server_; }

    // Binds a free port on 127.0.0.1 and serves on a background thread.
    // Throws std::runtime_error when no port can be bound.
    void start();
    void stop();

    int port() const { return port_; }
    // "http(s)://127.0.0.1:<port>" followed by `path_and_query`.
    std::string url(const std::string& path_and_query = "/") const;

    // Requests received so far for a path (query excluded), or for all paths.
    int request_count(const std::string& path) const;
    int total_requests() const;

private:
    void init(std::size_t threads);

    std::unique_ptr<httplib::Server> server_;
    bool https_ = false;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
};

// A self-signed certificate for 127.0.0.1 and "localhost" that is also its
// own CA, so a client can trust it by using cert_pem as its CA bundle.
struct TestCertificate {
    std::filesystem::path cert_pem;
    std::filesystem::path key_pem;
};
TestCertificate make_test_certificate(const std::filesystem::path& directory);

} // namespace larkspan::test
