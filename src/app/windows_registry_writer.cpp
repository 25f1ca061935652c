/*
 * Writes one text value per call under the current user's registry hive, converting UTF-8 to the
 * UTF-16 that the wide Windows calls take and throwing when a step fails.
 */
#ifdef _WIN32
#include "app/windows_registry_writer.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace larkspan {

namespace {

std::wstring wide(const std::string& utf8)
{
    // MultiByteToWideChar treats a zero length as an error, so empty text is answered here.
    if (utf8.empty()) {
        return {};
    }
    // The first call, with no buffer, only counts the wide characters; the explicit byte length
    // keeps a terminator out of the count.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (length <= 0) {
        throw std::runtime_error("无效的 UTF-8 文本");
    }
    std::wstring out(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
    return out;
}

// Closes the key on every path.
class KeyHandle {
public:
    explicit KeyHandle(HKEY key) : key_(key) {}
    ~KeyHandle() { RegCloseKey(key_); }
    // A copy would close the same key twice.
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    HKEY get() const { return key_; }

private:
    HKEY key_;
};

} // namespace

void WindowsRegistryWriter::set_string(const RegistryValue& value)
{
    HKEY raw = nullptr;
    const std::wstring key = wide(value.key);
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                  nullptr, &raw, nullptr);
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("无法创建注册表项 " + value.key + " (错误 " + std::to_string(status) + ")");
    }
    // Taken over before the conversions below, which can throw and would otherwise leak the key.
    const KeyHandle handle(raw);
    const std::wstring name = wide(value.value_name);
    const std::wstring data = wide(value.data);
    // REG_SZ data is sized in bytes with its terminator: empty text takes (0 + 1) * 2 = 2 bytes.
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(handle.get(), value.value_name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("无法写入注册表值 " + value.key + " (错误 " + std::to_string(status) + ")");
    }
}

} // namespace larkspan
#endif
