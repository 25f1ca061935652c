#include "utils/system_error_text.h"

#include "i18n/i18n.h"
#include "logger/logger.h"

#include <array>
#include <cerrno>
#include <utility>

namespace larkspan {

std::string system_error_text(const std::error_code& code)
{
    // Compared as conditions, so Windows' own codes map to the same texts.
    static const std::array<std::pair<std::errc, const char*>, 13> KNOWN = {{
        {std::errc::no_space_on_device, "system_error_disk_full"},
        {std::errc::io_error, "system_error_io"},
        {std::errc::permission_denied, "system_error_access"},
        {std::errc::operation_not_permitted, "system_error_access"},
        {std::errc::read_only_file_system, "system_error_read_only"},
        {std::errc::no_such_file_or_directory, "system_error_not_found"},
        {std::errc::not_a_directory, "system_error_in_the_way"},
        {std::errc::file_exists, "system_error_in_the_way"},
        {std::errc::file_too_large, "system_error_file_too_large"},
        {std::errc::filename_too_long, "system_error_name_too_long"},
        {std::errc::device_or_resource_busy, "system_error_busy"},
        {std::errc::text_file_busy, "system_error_busy"},
        {std::errc::too_many_files_open, "system_error_too_many_files"},
    }};
    for (const auto& [condition, key] : KNOWN) {
        if (code == condition) {
            return i18n()(key);
        }
    }
#ifdef EDQUOT
    if (code.category() == std::generic_category() || code.category() == std::system_category()) {
        if (code.value() == EDQUOT) {
            return i18n()("system_error_disk_full");
        }
    }
#endif
    // The system's own words are English: they go to the log only.
    static const auto logger = get_logger("SystemError");
    logger->warn("系统错误 {}: {}", code.value(), code.message());
    return i18n()("system_error_other", {{"code", static_cast<long long>(code.value())}});
}

std::string exception_text(const std::exception& e)
{
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
        return system_error_text(system->code());
    }
    return e.what();
}

} // namespace larkspan
