#include "i18n/qt_translations.h"

#include "i18n/file_type_translator.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace larkspan {

bool install_qt_translations(const std::string& language, QObject* owner, const QString& folder)
{
    const QLocale locale(QString::fromStdString(language));
    if (locale.language() == QLocale::English) {
        return false; // Qt's texts are English already
    }
    const QString dir = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    auto* translator = new QTranslator(owner);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), dir) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    // Installed last, so asked first: it answers only what Qt's catalogue lacks.
    auto* file_types = new FileTypeTranslator(owner);
    if (!QCoreApplication::installTranslator(file_types)) {
        delete file_types;
    }
    return true;
}

} // namespace larkspan
