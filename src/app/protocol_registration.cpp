/*
 * Builds the registry values for the link scheme and writes them through a RegistryWriter, so the
 * values can be produced without touching a registry.
 */
#include "app/protocol_registration.h"

#include "app/windows_registry_writer.h"
#include "constants/constants.h"
#include "logger/logger.h"

#include <QCoreApplication>
#include <QDir>

#include <exception>
#include <stdexcept>

namespace larkspan {

std::vector<RegistryValue> protocol_registry_values(const std::string& app_path)
{
    const std::string key = std::string("Software\\Classes\\") + std::string(CUSTOM_PROTOCOL);
    // With app_path C:\My Apps\larkspan.exe the command becomes "C:\My Apps\larkspan.exe" "%1":
    // the quotes keep a path with blanks whole, and Windows puts the link in place of %1. The
    // empty "URL Protocol" value marks the key as a URL scheme.
    return {
        {key, "", "URL: Larkspan Protocol"},
        {key, "URL Protocol", ""},
        {key + "\\shell\\open\\command", "", "\"" + app_path + "\" \"%1\""},
    };
}

std::unique_ptr<RegistryWriter> make_user_registry_writer()
{
#ifdef _WIN32
    return std::make_unique<WindowsRegistryWriter>();
#else
    return nullptr;
#endif
}

void setup_custom_protocol(OsKind os, RegistryWriter* writer, const std::string& app_path)
{
    if (os == OsKind::MacOS) {
        logger().info("macOS 平台，自定义协议在 Info.plist 中配置");
        return;
    }
    try {
        // Outside Windows the writer is null; the throw leads to the same warning as a failed
        // write, and the caller sees no exception.
        if (writer == nullptr) {
            throw std::runtime_error("此系统没有 Windows 注册表");
        }
        for (const RegistryValue& value : protocol_registry_values(app_path)) {
            writer->set_string(value);
        }
        logger().info("自定义协议已注册");
    } catch (const std::exception& e) {
        logger().warn("注册自定义协议失败: {}", e.what());
    }
}

void setup_custom_protocol()
{
    const auto writer = make_user_registry_writer();
    const QString app_path = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    setup_custom_protocol(current_os(), writer.get(), app_path.toStdString());
}

} // namespace larkspan
