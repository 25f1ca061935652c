#pragma once
// The per-user association of the link scheme with this program. On Windows it
// lives in the registry; macOS declares it in the bundle's Info.plist and Linux
// in the installed .desktop file, so there this writes nothing.
#include "constants/platform.h"

#include <memory>
#include <string>
#include <vector>

namespace larkspan {

// One REG_SZ value under HKEY_CURRENT_USER; an empty value name is the key's
// default value.
struct RegistryValue {
    std::string key;
    std::string value_name;
    std::string data;

    bool operator==(const RegistryValue&) const = default;
};

// The values that associate the scheme with the executable at app_path.
std::vector<RegistryValue> protocol_registry_values(const std::string& app_path);

// Writes string values under HKEY_CURRENT_USER, creating missing keys and
// replacing earlier data. Throws std::runtime_error on failure.
class RegistryWriter {
public:
    virtual ~RegistryWriter() = default;
    virtual void set_string(const RegistryValue& value) = 0;
};

// The system's per-user registry; null where there is none (every system but Windows).
std::unique_ptr<RegistryWriter> make_user_registry_writer();

void setup_custom_protocol(OsKind os, RegistryWriter* writer, const std::string& app_path);

// For the running executable on this system. Nothing in the program calls it:
// installers and packaging do the association.
void setup_custom_protocol();

} // namespace larkspan
