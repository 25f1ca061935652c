#pragma once
// The name a playlist address suggests for its saved file, shared by the
// window program and the terminal program.
#include <QString>

namespace larkspan {

// A name for the saved file taken from the playlist URL: its last path
// component that means something, decoded and without its extension.
// Names every packager uses ("index", "master", "playlist", "chunklist",
// also with a suffix such as "chunklist_w12"), quality tags ("720p") and
// bare numbers are passed over for the component before them. Empty when
// nothing is left.
QString save_name_from_url(const QString& url);

} // namespace larkspan
