#include "ui/new_download_dialog_style.h"

#include "ui/style.h"

namespace larkspan {

namespace {

constexpr const char* EXTRA_SHEET = R"(QLabel#fromBrowserMark {
    background: rgba(71, 217, 244, 0.16);
    border: 1px solid rgba(71, 217, 244, 0.55);
    border-radius: 9px;
    color: #7deaf0;
    font-size: 12px;
    padding: 1px 9px;
}
QLabel#scopedCookiesLabel {
    color: rgba(194, 211, 222, 0.86);
    font-size: 12px;
}
QLabel#previewCaption {
    color: rgba(205, 230, 244, 0.9);
    font-size: 13px;
}
QLabel#previewStatus {
    color: rgba(194, 211, 222, 0.86);
    font-size: 12px;
}
QLabel#previewStatus[failure="true"] {
    color: #ffae85;
}
QProgressBar#busyBar {
    background: rgba(56, 78, 93, 0.48);
    border: none;
    border-radius: 3px;
}
QProgressBar#busyBar::chunk {
    background: #47d9f4;
    border-radius: 3px;
}
QListWidget#trackList, QPlainTextEdit#headersField {
    background: rgba(56, 78, 93, 0.48);
    border: 1px solid rgba(90, 136, 157, 0.68);
    border-radius: 7px;
    color: #dbe9f0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
    padding: 2px 4px;
}
QListWidget#trackList:focus, QPlainTextEdit#headersField:focus {
    border: 1px solid #47d9f4;
}
QListWidget#trackList::item {
    border: 1px solid transparent;
    border-radius: 4px;
    padding: 1px 2px;
}
QListWidget#trackList::item:focus {
    background: rgba(71, 217, 244, 0.12);
    border: 1px solid rgba(71, 217, 244, 0.7);
}
QLabel#previewWarning {
    color: #ffae85;
    font-size: 12px;
}
QLabel#stopAfterUnderstood {
    color: #7deaf0;
    font-size: 12px;
}
QLabel#stopAfterUnderstood[failure="true"] {
    color: #ffae85;
}
QCheckBox#previewCheck {
    font-size: 12px;
}
QPushButton#advancedToggle {
    background: transparent;
    border: none;
    color: #7deaf0;
    font-size: 14px;
    padding: 2px 0;
    text-align: left;
}
QPushButton#advancedToggle:hover {
    color: #b9f4f8;
})";

} // namespace

QString new_download_extra_style_sheet()
{
    return replace_font_token(QString::fromUtf8(EXTRA_SHEET));
}

} // namespace larkspan
