#pragma once
// The Windows registry behind RegistryReader (built on Windows only).
#ifdef _WIN32
#include "browser_integration/registry_reader.h"

namespace larkspan {

class WindowsRegistryReader : public RegistryReader {
public:
    std::optional<std::string> default_value(RegistryHive hive, const std::string& key) const override;
};

} // namespace larkspan
#endif
