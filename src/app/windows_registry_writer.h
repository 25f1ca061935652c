#pragma once
// The Windows registry behind RegistryWriter (built on Windows only).
#ifdef _WIN32
#include "app/protocol_registration.h"

namespace larkspan {

class WindowsRegistryWriter : public RegistryWriter {
public:
    void set_string(const RegistryValue& value) override;
};

} // namespace larkspan
#endif
