#pragma once
#include <QString>

namespace larkspan {

// The new-download dialog's rules beyond the shared dialog sheet: the
// presentation preview's lists, choices and messages and the Advanced
// section. Appended after the shared sheet, with its tokens replaced.
QString new_download_extra_style_sheet();

} // namespace larkspan
