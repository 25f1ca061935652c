#pragma once
// Qt's own texts (standard buttons, the line edits' context menu, the folder
// chooser) in the interface language, from the catalogues Qt ships.
#include <QString>

#include <string>

class QObject;

namespace larkspan {

// Loads Qt's "qtbase" catalogue for `language` ("zh_CN", "en_US") from
// `folder` (default: Qt's translations folder) and installs it in the running
// application; `owner` owns the translator, which leaves the application with
// it. False, and Qt's English kept, when there is no catalogue for it.
bool install_qt_translations(const std::string& language, QObject* owner, const QString& folder = QString());

} // namespace larkspan
