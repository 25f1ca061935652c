// Several addresses pasted or dropped on the dialog's address field: one task
// for each, with the options the dialog shows, each named from its address.
#include "ui/new_download_dialog.h"

#include "i18n/i18n.h"
#include "ui/advanced_request_section.h"
#include "ui/message_box.h"
#include "ui/presentation_describer.h"
#include "ui/ui_text.h"
#include "utils/helper.h"

#include <QLineEdit>

namespace larkspan {

void NewDownloadDialog::_confirm_several(const QStringList& addresses)
{
    if (confirmed_ || addresses.isEmpty()) {
        return;
    }
    const QString question =
        QString::fromStdString(i18n()("add_several_downloads", {{"count", static_cast<long long>(addresses.size())}}));
    if (ask_question(this, question,
                     {{tr_text("confirm"), QMessageBox::AcceptRole}, {tr_text("cancel"), QMessageBox::RejectRole}}) !=
        0) {
        return;
    }
    // What was picked belongs to one presentation: the others go by the preferences.
    const auto options = _common_options();
    if (!options) {
        return;
    }
    confirmed_ = true;
    describer_->cancel();
    for (const QString& address : addresses) {
        emit task_created(QString::fromStdString(with_default_scheme(address.toStdString())), QString(), site_referer,
                          page_url, *options);
    }
    accept();
}

std::optional<TaskOptions> NewDownloadDialog::_common_options()
{
    const auto stop_after = parse_stop_after(stop_after_input->text());
    if (!stop_after) {
        show_message_box(this, QMessageBox::Warning, tr_text("stop_after_invalid"));
        stop_after_input->setFocus();
        return std::nullopt;
    }
    if (!advanced->refusal().isEmpty()) {
        return std::nullopt;
    }
    TaskOptions options;
    if (*stop_after > 0) {
        options.duration_limit = std::chrono::seconds(*stop_after);
    }
    options.request_context = advanced->context();
    options.preferences = preferences_;
    return options;
}

} // namespace larkspan
