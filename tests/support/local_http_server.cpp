#include "support/local_http_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace larkspan::test {

LocalHttpServer::LocalHttpServer(std::size_t threads) : server_(std::make_unique<httplib::Server>())
{
    init(threads);
}

LocalHttpServer::LocalHttpServer(const std::filesystem::path& cert, const std::filesystem::path& key,
                                 std::size_t threads)
    : server_(std::make_unique<httplib::SSLServer>(cert.string().c_str(), key.string().c_str())), https_(true)
{
    if (!server_->is_valid()) {
        throw std::runtime_error("cannot load the test certificate " + cert.string());
    }
    init(threads);
}

void LocalHttpServer::init(std::size_t threads)
{
    server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        std::lock_guard lock(mutex_);
        ++counts_[request.path];
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

LocalHttpServer::~LocalHttpServer()
{
    stop();
}

void LocalHttpServer::start()
{
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs, so wait for it.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LocalHttpServer::stop()
{
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::string LocalHttpServer::url(const std::string& path_and_query) const
{
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path_and_query;
}

int LocalHttpServer::request_count(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    const auto it = counts_.find(path);
    return it == counts_.end() ? 0 : it->second;
}

int LocalHttpServer::total_requests() const
{
    std::lock_guard lock(mutex_);
    int total = 0;
    for (const auto& [path, count] : counts_) {
        total += count;
    }
    return total;
}

namespace {

struct Closer {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
    void operator()(FILE* file) const { std::fclose(file); }
};

void add_extension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Closer> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) {
        throw std::runtime_error("cannot add a certificate extension");
    }
}

std::unique_ptr<FILE, Closer> open_for_write(const std::filesystem::path& path)
{
    std::unique_ptr<FILE, Closer> file(std::fopen(path.string().c_str(), "wb"));
    if (!file) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return file;
}

} // namespace

TestCertificate make_test_certificate(const std::filesystem::path& directory)
{
    std::filesystem::create_directories(directory);
    std::unique_ptr<EVP_PKEY, Closer> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, Closer> cert(X509_new());
    if (!key || !cert) {
        throw std::runtime_error("cannot create a test key");
    }
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        throw std::runtime_error("cannot sign the test certificate");
    }
    TestCertificate result{directory / "cert.pem", directory / "key.pem"};
    auto cert_file = open_for_write(result.cert_pem);
    auto key_file = open_for_write(result.key_pem);
    if (PEM_write_X509(cert_file.get(), cert.get()) != 1 ||
        PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw std::runtime_error("cannot write the test certificate");
    }
    return result;
}

} // namespace larkspan::test
