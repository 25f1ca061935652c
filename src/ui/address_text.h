#pragma once
// Addresses that arrive as text (a paste, a dropped link) and the save name
// that an address suggests when the user gives none.
#include "utils/save_name.h"

#include <QString>

#include <optional>

class QMimeData;

namespace larkspan {

// The playlist address in a pasted or dropped text: one line that is an
// http(s) URL, or that names an .m3u8 file; absent for anything else (prose,
// several lines, a local file).
std::optional<QString> address_from_text(const QString& text);

// The address carried by dragged data: its first URL, else its text.
std::optional<QString> address_from_mime(const QMimeData& mime);

// The name to save under when none was typed: the URL's, else the page's
// title, else empty (the task then keeps its id).
QString suggested_save_name(const QString& url, const QString& page_title);

} // namespace larkspan
