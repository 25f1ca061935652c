#include "native_host/native_caller.h"

#include "browser_integration/extension_ids.h"

#include <string_view>

namespace larkspan {

namespace {

constexpr std::string_view CHROMIUM_SCHEME = "chrome-extension://";

bool is_our_chromium_origin(std::string_view argument)
{
    if (!argument.starts_with(CHROMIUM_SCHEME)) {
        return false;
    }
    argument.remove_prefix(CHROMIUM_SCHEME.size());
    return argument == std::string(CHROMIUM_EXTENSION_ID) + "/";
}

} // namespace

NativeCaller native_caller(const std::vector<std::string>& arguments)
{
    if (arguments.empty()) {
        return NativeCaller::Nobody;
    }
    if (arguments[0].starts_with(CHROMIUM_SCHEME)) {
        return is_our_chromium_origin(arguments[0]) ? NativeCaller::Ours : NativeCaller::Foreign;
    }
    // Firefox: the manifest's path, then the ID of the add-on that connects.
    if (arguments.size() >= 2 && arguments[1] == FIREFOX_EXTENSION_ID) {
        return NativeCaller::Ours;
    }
    return NativeCaller::Foreign;
}

} // namespace larkspan
