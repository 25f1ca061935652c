#include "browser_integration/registry_reader.h"

#ifdef _WIN32
#include "app/windows_registry_writer.h"
#include "browser_integration/windows_registry_reader.h"
#endif

namespace larkspan {

UserRegistry open_user_registry()
{
    UserRegistry registry;
#ifdef _WIN32
    registry.writer = std::make_unique<WindowsRegistryWriter>();
    registry.reader = std::make_unique<WindowsRegistryReader>();
#endif
    return registry;
}

} // namespace larkspan
