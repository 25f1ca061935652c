#pragma once
// The folder chooser's file types ("Folder", "Drive", "%1 File") in the
// interface language. Qt 6 asks for them under a context that the catalogue
// Qt ships for Chinese lacks, so the chooser's type column stayed English.
#include <QTranslator>

namespace larkspan {

class FileTypeTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source_text, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

} // namespace larkspan
