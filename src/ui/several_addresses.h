#pragma once
// Several playlist addresses pasted or dropped at once, one per line: the
// main window and the new download dialog offer to add them all.
#include <QObject>
#include <QStringList>

#include <functional>

class QLineEdit;
class QMimeData;

namespace larkspan {

// The addresses in a text of several lines, each line that holds one, in
// order and without repeats; empty unless there are at least two.
QStringList addresses_from_text(const QString& text);

// The same for dragged data: its URLs, else its text.
QStringList addresses_from_mime(const QMimeData& mime);

// Hands a paste (the key) or a drop of several addresses on an address
// field to `on_several` instead of the field, which would join the lines.
class SeveralAddressesFilter : public QObject {
public:
    using Handler = std::function<void(const QStringList& addresses)>;
    SeveralAddressesFilter(QLineEdit* field, Handler on_several);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler on_several_;
};

} // namespace larkspan
