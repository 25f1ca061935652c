#include "ui/dialog_style.h"

#include "ui/style.h"

#include <QDir>

namespace larkspan {

namespace {

// A rule marked BOTH enters each sheet; the other two values limit it to one dialog. This is kept
// apart from DialogKind because no dialog is of the kind BOTH.
enum Scope { BOTH, NEW_DOWNLOAD, SETTINGS };

// One table entry. The text may hold several blocks, such as a button and its hover state, which
// then stay together and in order. It points at a string literal, which lives as long as the
// program, so nothing is owned.
struct Rule {
    Scope scope;
    const char* text;
};

// In the order of the sheet. Where one dialog's rule differs from the other's
// (the confirm button's padding), each dialog has its own entry.
constexpr Rule RULES[] = {
    {BOTH, R"(QDialog {
    background: transparent;
})"},
    {BOTH, R"(QFrame#dialogShell {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1,
        stop: 0 #24485a, stop: 0.55 #1d4150, stop: 1 #1e4657);
    border: 1px solid #4ca9bd;
    border-radius: 12px;
})"},
    {BOTH, R"(QFrame#titleBar {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0,
        stop: 0 rgba(90, 156, 171, 0.28), stop: 1 rgba(38, 92, 112, 0.24));
    border: none;
    border-top-left-radius: 12px;
    border-top-right-radius: 12px;
    border-bottom: 1px solid rgba(103, 186, 206, 0.32);
})"},
    {BOTH, R"(QFrame#bottomBar {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1,
        stop: 0 rgba(25, 83, 101, 0.9), stop: 1 rgba(18, 122, 140, 0.9));
    border: none;
    border-top: 1px solid rgba(90, 185, 205, 0.18);
    border-bottom-left-radius: 12px;
    border-bottom-right-radius: 12px;
})"},
    {BOTH, R"(QFrame#contentPanel {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1,
        stop: 0 #1f242d, stop: 0.48 #171d26, stop: 1 #1e2531);
    border: none;
    border-top: 1px solid rgba(110, 191, 217, 0.14);
    border-bottom: 1px solid rgba(110, 191, 217, 0.14);
})"},
    {BOTH, R"(QLabel {
    color: #d4e0e8;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
})"},
    {BOTH, R"(QLabel#heading {
    color: #eef5fb;
    font-size: 24px;
    font-weight: 600;
    margin-bottom: 4px;
})"},
    {BOTH, R"(QFrame#separator {
    background: rgba(110, 191, 217, 0.26);
})"},
    {NEW_DOWNLOAD, R"(QFrame#verticalSeparator {
    background: rgba(88, 157, 182, 0.34);
})"},
    {BOTH, R"(QLabel#fieldLabel {
    color: rgba(205, 230, 244, 0.9);
    font-size: 17px;
})"},
    {BOTH, R"(QWidget#fieldLabelWidget {
    background: transparent;
})"},
    {BOTH, R"(QLabel#fieldLabelIcon {
    min-width: 18px;
    max-width: 18px;
})"},
    {BOTH, R"(QLabel#titleIcon {
    min-width: 18px;
    max-width: 18px;
})"},
    {BOTH, R"(QLineEdit#inputField {
    background: rgba(56, 78, 93, 0.48);
    border: 1px solid rgba(90, 136, 157, 0.68);
    border-radius: 7px;
    color: #dbe9f0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
    selection-background-color: rgba(62, 195, 217, 0.28);
    min-height: 36px;
    max-height: 36px;
    padding: 0 11px;
}
QLineEdit#inputField:focus {
    background: rgba(56, 78, 93, 0.62);
    border: 1px solid #47d9f4;
}
QLineEdit#inputField::placeholder {
    color: rgba(194, 211, 222, 0.68);
})"},
    {NEW_DOWNLOAD, R"(QLabel#suffixLabel {
    background: rgba(50, 73, 87, 0.8);
    border: 1px solid rgba(90, 136, 157, 0.68);
    border-radius: 7px;
    color: #dbe9f0;
    font-size: 18px;
})"},
    {BOTH, R"(QPushButton {
    border-radius: 10px;
    font-family: __UI_FONT_FAMILY__;
    font-size: 16px;
    font-weight: 600;
})"},
    {SETTINGS, R"(QPushButton#browseButton {
    background: rgba(56, 78, 93, 0.48);
    border: 1px solid rgba(90, 136, 157, 0.68);
    color: #b9dfff;
}
QPushButton#browseButton:hover {
    background: rgba(56, 78, 93, 0.62);
    border: 1px solid #47d9f4;
})"},
    {NEW_DOWNLOAD, R"(QPushButton#okButton {
    background: rgba(55, 124, 140, 0.36);
    border: 2px solid #5cdde8;
    color: #7deaf0;
    text-align: center;
    padding-left: 8px;
}
QPushButton#okButton:hover {
    background: rgba(67, 146, 162, 0.42);
})"},
    {SETTINGS, R"(QPushButton#okButton {
    background: rgba(55, 124, 140, 0.36);
    border: 2px solid #5cdde8;
    color: #7deaf0;
    text-align: center;
}
QPushButton#okButton:hover {
    background: rgba(67, 146, 162, 0.42);
})"},
    // After the hover rule, so a disabled button keeps its look under the pointer.
    {NEW_DOWNLOAD, R"(QPushButton#okButton:disabled {
    background: rgba(92, 118, 133, 0.34);
    border: 2px solid rgba(106, 145, 160, 0.72);
    color: rgba(153, 183, 196, 0.86);
})"},
    {NEW_DOWNLOAD, R"(QPushButton#cancelButton {
    background: rgba(124, 68, 51, 0.78);
    border: 2px solid #ff8749;
    color: #ffbc99;
    text-align: center;
    padding-left: 8px;
}
QPushButton#cancelButton:hover {
    background: rgba(142, 77, 57, 0.86);
})"},
    // One drop-down and one check box in both dialogs (the track lists'
    // ticks included); the pop-up is a plain list (combobox-popup: 0).
    {BOTH, R"(QComboBox#comboField {
    background: rgba(56, 78, 93, 0.48);
    border: 1px solid rgba(90, 136, 157, 0.68);
    border-radius: 7px;
    color: #dbe9f0;
    combobox-popup: 0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
    min-height: 30px;
    padding: 0 11px;
}
QComboBox#comboField:focus, QComboBox#comboField:on {
    border: 1px solid #47d9f4;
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
QComboBox#comboField QAbstractItemView {
    background: #173146;
    border: 1px solid #3f8eb3;
    color: #dbe9f0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
    outline: 0;
    padding: 2px;
    selection-background-color: #245c7e;
}
QComboBox#comboField QAbstractItemView::item {
    border: none;
    color: #dbe9f0;
    min-height: 28px;
    padding-left: 9px;
    padding-right: 9px;
}
QComboBox#comboField QAbstractItemView::item:hover,
QComboBox#comboField QAbstractItemView::item:selected {
    background: #245c7e;
    color: #eef5fb;
})"},
    {BOTH, R"(QCheckBox {
    color: #dbe9f0;
    font-family: __UI_FONT_FAMILY__;
    spacing: 8px;
}
QCheckBox:disabled {
    color: rgba(153, 183, 196, 0.6);
}
QCheckBox::indicator, QListWidget#trackList::indicator {
    background: rgba(56, 78, 93, 0.7);
    border: 1px solid rgba(109, 158, 181, 0.9);
    border-radius: 4px;
    width: 14px;
    height: 14px;
}
QCheckBox::indicator:hover, QListWidget#trackList::indicator:hover {
    border: 1px solid #47d9f4;
}
QCheckBox::indicator:checked, QListWidget#trackList::indicator:checked {
    background: rgba(55, 124, 140, 0.6);
    border: 1px solid #5cdde8;
    image: url("__CHECK_MARK_PATH__");
}
QCheckBox::indicator:disabled {
    background: rgba(56, 78, 93, 0.3);
    border: 1px solid rgba(106, 145, 160, 0.45);
}
QCheckBox::indicator:focus {
    border: 1px solid #47d9f4;
})"},
    {SETTINGS, R"(QCheckBox#settingsCheck {
    color: #dbe9f0;
    font-family: __UI_FONT_FAMILY__;
    font-size: 13px;
    spacing: 8px;
})"},
    {BOTH, R"(QLabel#fieldHint {
    color: rgba(194, 211, 222, 0.86);
    font-size: 12px;
})"},
    {BOTH, R"(QToolTip {
    background: #173146;
    border: 1px solid #3f8eb3;
    border-radius: 6px;
    color: #e2ecf2;
    font-family: __UI_FONT_FAMILY__;
    font-size: 12px;
    padding: 5px 8px;
})"},
    {BOTH, R"(QPushButton#titleCloseButton {
    background: transparent;
    border: none;
    border-radius: 6px;
}
QPushButton#titleCloseButton:hover {
    background: rgba(123, 206, 229, 0.12);
})"},
};

// Walks RULES once and keeps its order, so leaving out the other dialog's rules does not reorder
// the rest. okButton shows the choice: NewDownload takes the entry with padding-left: 8px,
// Settings the one without, and neither sheet gets both.
QString build_template(DialogKind kind)
{
    // Any kind other than NewDownload counts as Settings, here and in dialog_style_template, so a
    // third DialogKind would need both places changed.
    const Scope own = kind == DialogKind::NewDownload ? NEW_DOWNLOAD : SETTINGS;
    QString sheet;
    for (const Rule& rule : RULES) {
        if (rule.scope == BOTH || rule.scope == own) {
            sheet += QString::fromUtf8(rule.text);
            // The closing brace already ends a rule; the blank line is for whoever reads the
            // sheet.
            sheet += QLatin1String("\n\n");
        }
    }
    return sheet;
}

} // namespace

const QString& dialog_style_template(DialogKind kind)
{
    // Built on the first call and never deleted, so the returned reference stays valid until the
    // process ends, even while other statics are being destroyed. Both templates are built,
    // whichever kind is asked for.
    static const auto* new_download = new QString(build_template(DialogKind::NewDownload));
    static const auto* settings = new QString(build_template(DialogKind::Settings));
    return kind == DialogKind::NewDownload ? *new_download : *settings;
}

QString dialog_style_sheet(DialogKind kind)
{
    QString sheet = replace_font_token(dialog_style_template(kind));
    sheet = replace_down_arrow_token(sheet, style_sheet_path(icon_path(QStringLiteral("down.svg"))));
    return sheet.replace(QLatin1String("__CHECK_MARK_PATH__"),
                         style_sheet_path(icon_path(QStringLiteral("check.svg"))));
}

} // namespace larkspan
