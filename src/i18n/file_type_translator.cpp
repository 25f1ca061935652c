#include "i18n/file_type_translator.h"

#include "i18n/i18n.h"

#include <array>
#include <cstring>
#include <utility>

namespace larkspan {

QString FileTypeTranslator::translate(const char* context, const char* source_text, const char*, int) const
{
    static constexpr std::array<std::pair<const char*, const char*>, 8> TYPES{{
        {"Folder", "qt_file_type_folder"},
        {"File Folder", "qt_file_type_folder"},
        {"Drive", "qt_file_type_drive"},
        {"File", "qt_file_type_file"},
        {"%1 File", "qt_file_type_suffix"},
        {"Shortcut", "qt_file_type_shortcut"},
        {"Alias", "qt_file_type_shortcut"},
        {"Unknown", "qt_file_type_unknown"},
    }};
    if (context == nullptr || source_text == nullptr || std::strcmp(context, "QAbstractFileIconProvider") != 0) {
        return {};
    }
    for (const auto& [source, key] : TYPES) {
        if (std::strcmp(source, source_text) == 0) {
            return QString::fromStdString(i18n()(key));
        }
    }
    return {};
}

} // namespace larkspan
