#pragma once
// Secrets a task needs again after a restart (cookies, authorization values,
// the proxy password) live in the system's secret store: Secret Service on
// Linux, Credential Manager on Windows, Keychain on macOS. Where none answers
// (a headless machine) they are kept in memory for this run only, never in a
// file in the clear.
//
// Each call waits for the system store at most `timeout`; one that does not
// answer in time, or has no backend, switches the vault to memory for the
// rest of the run, so a missing store costs one wait, not one per secret.
// Needs a QCoreApplication; usable from any thread.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace larkspan {

class SecretVault {
public:
    explicit SecretVault(std::string service = "Larkspan",
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

    // True when the secret reached the system's store; false when it is
    // kept for this run only.
    bool store(const std::string& key, const std::string& secret);
    // Absent when neither the system's store nor this run holds it.
    std::optional<std::string> load(const std::string& key);
    void remove(const std::string& key);

    // False once the system's store failed to answer.
    bool system_store_available() const;

private:
    enum class Outcome { Done, NotFound, Unavailable };
    Outcome write(const std::string& key, const std::string& secret);
    Outcome read(const std::string& key, std::string& secret);
    Outcome erase(const std::string& key);
    void give_up(const std::string& why);

    std::string service_;
    std::chrono::milliseconds timeout_;
    mutable std::mutex mutex_;
    bool system_available_ = true;
    std::map<std::string, std::string> run_only_;
};

} // namespace larkspan
