#pragma once
// The AES-128 keys of one run, by key URL. The first worker that needs a key
// fetches it while the others wait for that fetch, so a key that works is
// fetched once per run. A key that decrypts segments to something that is
// not media is fetched once more (a server may have handed out a stale one).
#include "http/http_client.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace larkspan {

// Key URL -> key bytes, for one run.
using KeyCache = std::map<std::string, std::string>;

class KeyStore {
public:
    // Keys are fetched as `base` says; its abort_if breaks a fetch off at once.
    KeyStore(http::RequestOptions base, KeyCache& cache);

    // The key for `url`, fetched now when it is not known yet; absent when
    // that fetch failed (logged; the caller fetches again in each attempt).
    std::optional<std::string> resolve(const std::string& url);
    // A key other than `stale`, fetched once more per run; absent when the
    // fetch failed or brought the same key again.
    std::optional<std::string> refetch(const std::string& url, const std::string& stale);

private:
    std::mutex& url_mutex(const std::string& url);

    const http::RequestOptions base_;
    std::mutex mutex_; // guards cache_, refetched_ and url_mutexes_
    KeyCache& cache_;
    std::set<std::string> refetched_;
    std::map<std::string, std::unique_ptr<std::mutex>> url_mutexes_;
};

} // namespace larkspan
