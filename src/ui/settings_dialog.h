#pragma once
#include "ui/title_bar_drag.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace larkspan {

// Edits the five settings of the configuration store and writes them all at
// once on confirm. Nobody is told: each consumer reads the store anew.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // Opens the platform's folder chooser; an empty result means cancelled.
    using DirectoryChooser = std::function<QString(QWidget* parent, const QString& title, const QString& start_dir)>;

    explicit SettingsDialog(QWidget* parent = nullptr);

    // Tests put a scripted chooser in place of the platform's.
    void set_directory_chooser(DirectoryChooser chooser);

    QLineEdit* download_dir_input = nullptr;
    QComboBox* tasks_combo = nullptr;
    QComboBox* segments_combo = nullptr;
    QComboBox* retries_combo = nullptr;
    QComboBox* language_combo = nullptr;
    QPushButton* browse_btn = nullptr;
    // "Takes effect after restart", shown while another language is chosen.
    QLabel* restart_hint = nullptr;
    QPushButton* confirm_btn = nullptr;
    QPushButton* close_btn = nullptr;
    QFrame* title_bar = nullptr;
    QFrame* shell = nullptr;

public slots:
    void on_browse_download_dir();
    void on_confirm();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void _apply_styles();
    void _build_ui();
    QHBoxLayout* _build_folder_row();
    QHBoxLayout* _build_combo_row(const QString& label, QComboBox*& combo, const QStringList& items, int current_index);
    void _build_bottom_bar(QFrame* bottom_bar);
    QWidget* _build_label_widget(const QString& text);
    void _save_settings();

    TitleBarDrag drag_;
    DirectoryChooser directory_chooser_;
    bool blends_ = true;
};

} // namespace larkspan
