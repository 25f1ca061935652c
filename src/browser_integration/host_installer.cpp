#include "browser_integration/host_installer.h"

#include "app/protocol_registration.h"
#include "browser_integration/browser_places.h"
#include "browser_integration/host_manifest.h"
#include "logger/logger.h"
#include "utils/helper.h"
#include "utils/system_error_text.h"

#include <cerrno>
#include <exception>
#include <fstream>
#include <set>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace larkspan {

namespace {

InstallOutcome failure(InstallProblem problem, const fs::path& path, std::string detail)
{
    get_logger("BrowserIntegration")->warn("浏览器集成安装失败: {} {}", path_to_utf8(path), detail);
    return {problem, path, std::move(detail)};
}

std::error_code last_error()
{
    return errno != 0 ? std::error_code(errno, std::generic_category()) : std::make_error_code(std::errc::io_error);
}

// Written beside the file and renamed over it, so a browser never reads half
// a manifest and a failed write leaves the earlier one whole.
std::error_code write_whole(const fs::path& file, const std::string& text)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        return ec;
    }
    fs::path partial = file;
    partial += ".part";
    {
        errno = 0;
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
            ec = last_error();
        }
    }
    if (!ec) {
        fs::rename(partial, file, ec);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
    }
    return ec;
}

} // namespace

InstallOutcome install_for_user(const IntegrationSystem& system, RegistryWriter* registry)
{
    std::error_code ec;
    if (!fs::is_regular_file(system.host_program, ec)) {
        return failure(InstallProblem::HostProgramMissing, system.host_program,
                       system_error_text(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    const std::string host = native_path_text(system.host_program);
    std::set<fs::path> written;
    for (const BrowserInfo& info : supported_browsers()) {
        const ManifestPlaces places = manifest_places(info.browser, system.os, system.env, system.home);
        if (places.user_dir.empty()) {
            return failure(InstallProblem::NoPlace, {}, "LOCALAPPDATA");
        }
        const fs::path manifest = places.user_manifest();
        // The Chromium family shares one file on Windows.
        if (written.insert(manifest).second) {
            if (const auto error = write_whole(manifest, host_manifest_json(info.kind, host))) {
                return failure(InstallProblem::WriteFailed, manifest, system_error_text(error));
            }
        }
        if (system.os != OsKind::Windows) {
            continue;
        }
        try {
            if (registry == nullptr) {
                throw std::runtime_error("此系统没有 Windows 注册表");
            }
            registry->set_string({places.registry_key, "", native_path_text(manifest)});
        } catch (const std::exception& e) {
            return failure(InstallProblem::WriteFailed, places.registry_key, exception_text(e));
        }
    }
    get_logger("BrowserIntegration")->info("已为当前用户安装浏览器集成: {}", host);
    return {};
}

} // namespace larkspan
