#pragma once
// Text as the windows show it: catalogue entries as QString, and optional
// engine text as QString, where absent and null stand for each other.
#include "i18n/i18n.h"

#include <QString>

#include <optional>
#include <string>

namespace larkspan {

// The current language's text for `key`.
QString tr_text(const std::string& key, const I18nNamedArgs& args = {});

// A label's text and a value, with the language's separator between them
// ("Speed: 1.2 MB/s", "下载速度：1.2 MB/s").
QString labelled(const std::string& label_key, const QString& value);

// Null exactly when the value is absent: a present value, even empty, is
// never a null QString.
QString qstring_from_optional(const std::optional<std::string>& value);
// Absent exactly when the text is null.
std::optional<std::string> optional_from_qstring(const QString& text);

} // namespace larkspan
