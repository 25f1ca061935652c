#include "browser_integration/integration_system.h"

namespace larkspan {

std::string host_program_name(OsKind os)
{
    return os == OsKind::Windows ? "larkspan-host.exe" : "larkspan-host";
}

IntegrationSystem current_integration_system(const std::filesystem::path& program_dir)
{
    IntegrationSystem system;
    system.os = current_os();
    system.env = process_env;
    system.home = home_directory(system.os, system.env);
    system.host_program = program_dir / host_program_name(system.os);
    return system;
}

} // namespace larkspan
