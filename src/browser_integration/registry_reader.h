#pragma once
// Reads the Windows registry's text values, the counterpart of RegistryWriter.
#include "app/protocol_registration.h"

#include <memory>
#include <optional>
#include <string>

namespace larkspan {

enum class RegistryHive { CurrentUser, LocalMachine };

class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    // The key's default value when it is text; nothing when the key or the
    // value is missing or unreadable.
    virtual std::optional<std::string> default_value(RegistryHive hive, const std::string& key) const = 0;
};

// This system's registry; null members where there is none (every system but Windows).
struct UserRegistry {
    std::unique_ptr<RegistryWriter> writer;
    std::unique_ptr<RegistryReader> reader;
};
UserRegistry open_user_registry();

} // namespace larkspan
