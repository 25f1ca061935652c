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
QComboBox#comboField {
    background: rgba(56, 78, 93, 0.48);
    border: 1px solid rgba(90, 136, 157, 0.68);
    border-radius: 7px;
    color: #dbe9f0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
    min-height: 30px;
    padding: 0 11px;
}
QComboBox#comboField::drop-down {
    border: 0;
    width: 32px;
}
QComboBox#comboField::down-arrow {
    image: url("__DOWN_ARROW_PATH__");
    width: 12px;
    height: 12px;
    margin-right: 10px;
}
QComboBox QAbstractItemView {
    background: #173146;
    border: 1px solid #3f8eb3;
    color: #dbe9f0;
    selection-background-color: #245c7e;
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
QPlainTextEdit#headersField:focus {
    border: 1px solid #47d9f4;
}
QCheckBox#previewCheck {
    color: #d4e0e8;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
}
QCheckBox#previewCheck:disabled {
    color: rgba(153, 183, 196, 0.6);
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
    return replace_down_arrow_token(replace_font_token(QString::fromUtf8(EXTRA_SHEET)),
                                    style_sheet_path(icon_path(QStringLiteral("down.svg"))));
}

} // namespace larkspan
