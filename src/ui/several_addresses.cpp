#include "ui/several_addresses.h"

#include "ui/address_text.h"

#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace larkspan {

namespace {

// A paste of a whole list is bounded: past this many the rest is left out.
constexpr qsizetype MAX_ADDRESSES = 500;

QStringList collect(const QStringList& candidates)
{
    QStringList addresses;
    for (const QString& candidate : candidates) {
        const auto address = address_from_text(candidate);
        if (address && !addresses.contains(*address)) {
            addresses.append(*address);
            if (addresses.size() == MAX_ADDRESSES) {
                break;
            }
        }
    }
    return addresses.size() >= 2 ? addresses : QStringList();
}

} // namespace

QStringList addresses_from_text(const QString& text)
{
    return collect(text.split(QLatin1Char('\n')));
}

QStringList addresses_from_mime(const QMimeData& mime)
{
    if (mime.hasUrls()) {
        QStringList urls;
        for (const QUrl& url : mime.urls()) {
            urls.append(url.toString());
        }
        if (QStringList addresses = collect(urls); !addresses.isEmpty()) {
            return addresses;
        }
    }
    return mime.hasText() ? addresses_from_text(mime.text()) : QStringList();
}

SeveralAddressesFilter::SeveralAddressesFilter(QLineEdit* field, Handler on_several)
    : QObject(field), on_several_(std::move(on_several))
{
    field->installEventFilter(this);
}

bool SeveralAddressesFilter::eventFilter(QObject* watched, QEvent* event)
{
    QStringList addresses;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste)) {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        addresses = clipboard ? addresses_from_text(clipboard->text()) : QStringList();
    } else if (event->type() == QEvent::Drop) {
        const QMimeData* mime = static_cast<QDropEvent*>(event)->mimeData();
        addresses = mime ? addresses_from_mime(*mime) : QStringList();
        if (!addresses.isEmpty()) {
            static_cast<QDropEvent*>(event)->acceptProposedAction();
        }
    }
    if (addresses.isEmpty()) {
        return QObject::eventFilter(watched, event);
    }
    // After the paste or drop has ended: the question runs an event loop.
    QTimer::singleShot(0, this, [this, addresses] { on_several_(addresses); });
    return true;
}

} // namespace larkspan
