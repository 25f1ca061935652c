#include "ui/main_window.h"

#include "config/config_manager.h"
#include "constants/constants.h"
#include "i18n/i18n.h"
#include "logger/logger.h"
#include "task_manager/download_task_manager.h"
#include "ui/download_notifier.h"
#include "ui/list_actions_bar.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"
#include "ui/speed_limit_text.h"
#include "ui/style.h"
#include "ui/task_card.h"
#include "ui/task_texts.h"
#include "ui/task_update_signal.h"
#include "ui/ui_text.h"
#include "ui/window_frame.h"
#include "utils/helper.h"
#include "utils/ui_fonts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedLayout>
#include <QStorageInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <system_error>

namespace larkspan {

namespace {

constexpr int BODY_RADIUS = 12;
constexpr int CONTENT_GAP = 20;
constexpr int LEFT_PANEL_WIDTH = 400;
constexpr int RIGHT_PANEL_WIDTH = 540;

} // namespace

MainWindow::MainWindow(DownloadTaskManager* manager)
    : manager_(manager ? *manager : task_manager()), log_(get_logger("MainWindow"))
{
    stop_and_keep = [this](const std::string& name) { return manager_.stop_and_keep(name); };
    wait_for_worker = [this](const std::string& name, std::chrono::milliseconds timeout) {
        return manager_.wait_for_worker(name, timeout);
    };
    icons_dir = larkspan::icons_dir();
    setWindowTitle(tr_text("app_title"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // The transparent margin around the body is where the shadow falls,
    // which the window's edge would otherwise cut off. Without a compositor
    // that margin would show black: the body then fills the window.
    const bool blends = desktop_blends_translucency();
    blends_ = blends;
    shadow_margins_ = shadow_room(SHADOW_MARGINS, blends);
    setContentsMargins(shadow_margins_);
    make_rounded_window(this, blends, BODY_RADIUS);
    setAcceptDrops(true);

    const QString window_icon = image_path(QStringLiteral("logo-200x100.png"));
    if (QFileInfo::exists(window_icon)) {
        setWindowIcon(QIcon(window_icon));
    }

    load_ui_fonts();
    _apply_dark_theme();
    _build_ui();

    update_timer_ = new QTimer(this);
    update_timer_->setInterval(1000);
    connect(update_timer_, &QTimer::timeout, this, &MainWindow::update_task_display);
    update_timer_->start();

    task_update_signal_ = new TaskUpdateSignal(this);
    connect(task_update_signal_, &TaskUpdateSignal::task_updated, this, &MainWindow::on_task_updated_safe);

    QScreen* screen = QGuiApplication::primaryScreen();
    fit_to_screen(screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 4096, 4096));
    _install_shortcuts();
    _update_empty_hint();
    apply_desktop_settings();

    logo_label_->raise();
    if (blends) {
        _apply_shadow_effect();
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::_apply_dark_theme()
{
    setStyleSheet(main_window_style_sheet());
}

void MainWindow::_apply_shadow_effect()
{
    apply_window_shadow(this, centralWidget());
}

void MainWindow::_build_ui()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    setCentralWidget(central);

    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_title_bar());
    layout->addWidget(_build_top_bar());

    auto* content = new QHBoxLayout();
    content->setContentsMargins(CONTENT_GAP, 0, CONTENT_GAP, CONTENT_GAP);
    content->setSpacing(CONTENT_GAP);
    content->addWidget(_build_left_panel());
    content->addWidget(_build_right_panel());
    layout->addLayout(content);

    layout->addWidget(_build_bottom_bar());
    _build_logo(central);
}

QPushButton* MainWindow::_icon_button(const QString& object_name, const QString& icon_file, QSize icon_size)
{
    auto* button = new QPushButton();
    button->setObjectName(object_name);
    button->setIcon(load_icon(icon_file));
    button->setIconSize(icon_size);
    return button;
}

QPixmap MainWindow::_title_icon_pixmap() const
{
    const QPixmap icon(image_path(QStringLiteral("icon.png")));
    if (!icon.isNull()) {
        return apply_title_icon_cutout(icon, QSize(56, 56));
    }
    return load_icon_pixmap(QStringLiteral("setting.svg"), QSize(56, 56));
}

QFrame* MainWindow::_build_title_bar()
{
    title_bar_ = new QFrame();
    title_bar_->setObjectName(QStringLiteral("windowTitleBar"));
    title_bar_->setFixedHeight(62);
    auto* layout = new QHBoxLayout(title_bar_);
    layout->setContentsMargins(-2, 2, 16, 2);
    layout->setSpacing(10);

    auto* icon = new QLabel();
    icon->setObjectName(QStringLiteral("windowTitleIcon"));
    icon->setFixedSize(58, 58);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(_title_icon_pixmap());

    auto* title = new QLabel(QStringLiteral("Larkspan"));
    title->setObjectName(QStringLiteral("windowTitleLabel"));

    auto* min_button = _icon_button(QStringLiteral("windowMinButton"), QStringLiteral("minus-circle.svg"), {18, 18});
    min_button->setFixedSize(24, 24);
    connect(min_button, &QPushButton::clicked, this, &QWidget::showMinimized);
    max_button_ = _icon_button(QStringLiteral("windowMaxButton"), QStringLiteral("maximize-circle.svg"), {18, 18});
    max_button_->setFixedSize(24, 24);
    max_button_->setToolTip(tr_text("maximize_window"));
    connect(max_button_, &QPushButton::clicked, this, &MainWindow::toggle_maximized);
    auto* close_button =
        _icon_button(QStringLiteral("windowCloseButton"), QStringLiteral("close-circle.svg"), {18, 18});
    close_button->setFixedSize(24, 24);
    connect(close_button, &QPushButton::clicked, this, &QWidget::close);

    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addStretch();
    layout->addWidget(min_button);
    layout->addWidget(max_button_);
    layout->addWidget(close_button);
    return title_bar_;
}

QFrame* MainWindow::_build_top_bar()
{
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(82);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(20, 20, 20, 10);
    layout->setSpacing(20);

    auto* new_download = new QPushButton(tr_text("new_download"));
    new_download->setObjectName(QStringLiteral("newDownloadButton"));
    new_download->setFixedSize(168, 52);
    new_download->setIcon(load_icon(QStringLiteral("plus.svg")));
    new_download->setIconSize(QSize(18, 18));
    connect(new_download, &QPushButton::clicked, this, &MainWindow::on_new_download);

    auto* open_folder = _icon_button(QStringLiteral("iconButton"), QStringLiteral("folder-open.svg"), {19, 19});
    open_folder->setFixedSize(52, 52);
    connect(open_folder, &QPushButton::clicked, this, &MainWindow::on_open_folder);
    auto* settings = _icon_button(QStringLiteral("iconButton"), QStringLiteral("setting.svg"), {19, 19});
    settings->setFixedSize(52, 52);
    connect(settings, &QPushButton::clicked, this, &MainWindow::on_settings);

    layout->addStretch();
    layout->addWidget(new_download);
    layout->addWidget(open_folder);
    layout->addWidget(settings);
    return bar;
}

QWidget* MainWindow::_build_left_panel()
{
    auto* panel = new QWidget();
    left_panel_ = panel;
    panel->setObjectName(QStringLiteral("leftPanel"));
    panel->setFixedWidth(LEFT_PANEL_WIDTH);
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(8);
    list_actions_ = new ListActionsBar(panel);
    connect(list_actions_->pause_all_button, &QPushButton::clicked, this, &MainWindow::pause_all);
    connect(list_actions_->resume_all_button, &QPushButton::clicked, this, &MainWindow::resume_all);
    connect(list_actions_->clear_finished_button, &QPushButton::clicked, this, &MainWindow::clear_finished);
    outer->addWidget(list_actions_);
    // The first-start hint lies over the empty list; clicks go through it.
    auto* layout = new QStackedLayout();
    layout->setStackingMode(QStackedLayout::StackAll);
    outer->addLayout(layout);

    task_list_ = new QListWidget();
    task_list_->setObjectName(QStringLiteral("taskList"));
    task_list_->setSpacing(8);
    task_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    task_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    task_list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    task_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(task_list_, &QListWidget::itemClicked, this, &MainWindow::on_task_selected);
    connect(task_list_, &QListWidget::currentItemChanged, this, &MainWindow::on_current_item_changed);
    connect(task_list_, &QListWidget::customContextMenuRequested, this, &MainWindow::on_task_context_menu);
    layout->addWidget(task_list_);

    empty_hint_ = new QLabel(tr_text("empty_list_hint"));
    empty_hint_->setObjectName(QStringLiteral("emptyHint"));
    empty_hint_->setWordWrap(true);
    empty_hint_->setAlignment(Qt::AlignCenter);
    empty_hint_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    layout->addWidget(empty_hint_);
    layout->setCurrentWidget(empty_hint_);
    return panel;
}

QFrame* MainWindow::_build_right_panel()
{
    auto* panel = new QFrame();
    right_panel_ = panel;
    panel->setObjectName(QStringLiteral("rightPanel"));
    panel->setFixedWidth(RIGHT_PANEL_WIDTH);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);

    // A plain-text edit lays out only the lines in view, so a log of tens of
    // thousands of lines shows at its end without laying out the rest.
    task_detail_ = new QPlainTextEdit();
    task_detail_->setObjectName(QStringLiteral("taskDetail"));
    task_detail_->setReadOnly(true);
    // A log of thousands of lines must not also keep an undo history.
    task_detail_->setUndoRedoEnabled(false);
    layout->addWidget(task_detail_);
    detail_view_ = std::make_unique<TaskDetailView>(task_detail_);
    return panel;
}

QFrame* MainWindow::_build_bottom_bar()
{
    auto* bar = new QFrame();
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setFixedHeight(34);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(8);

    speed_label_ = new QLabel();
    speed_label_->setObjectName(QStringLiteral("statusLabel"));
    free_space_label_ = new QLabel();
    free_space_label_->setObjectName(QStringLiteral("statusLabel"));
    speed_limit_label_ = new QLabel(bar); // parented before it may be shown
    speed_limit_label_->setObjectName(QStringLiteral("statusLabel"));
    status_separator_ = new QLabel(QStringLiteral("\u00B7"), bar); // shown between the speed and the limit
    status_separator_->setObjectName(QStringLiteral("statusLabel"));
    _update_status_bar();

    layout->addWidget(speed_label_);
    layout->addWidget(status_separator_);
    layout->addWidget(speed_limit_label_);
    layout->addStretch();
    layout->addWidget(free_space_label_);
    return bar;
}

void MainWindow::_build_logo(QWidget* parent)
{
    logo_label_ = new QLabel(parent);
    logo_label_->setObjectName(QStringLiteral("logoLabel"));
    logo_label_->setFixedSize(270, 100);
    logo_label_->move(0, 62);
    logo_label_->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    const QPixmap logo(image_path(QStringLiteral("logo-270x100.png")));
    if (!logo.isNull()) {
        logo_label_->setPixmap(apply_screen_blend(logo));
    }
}

void MainWindow::fit_to_screen(const QRect& available)
{
    const QSize preferred(WINDOW_WIDTH, WINDOW_HEIGHT);
    const QSize room = available.size().shrunkBy(shadow_margins_);
    body_size_ = fit_body(preferred, MINIMUM_BODY, room);
    _fit_panels(body_size_.width());
    // Resizable (the desktop's keys, maximising), never below the smallest body.
    setMinimumSize(MINIMUM_BODY.grownBy(shadow_margins_));
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(body_size_.grownBy(shadow_margins_));
}

void MainWindow::_fit_panels(int body_width)
{
    const int panels = std::max(0, body_width - 3 * CONTENT_GAP);
    const int left = panels * LEFT_PANEL_WIDTH / (LEFT_PANEL_WIDTH + RIGHT_PANEL_WIDTH);
    left_panel_->setFixedWidth(left);
    right_panel_->setFixedWidth(panels - left);
}

void MainWindow::center_on_screen()
{
    QScreen* screen = this->screen();
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    const QRect available = screen->availableGeometry();
    fit_to_screen(available);
    // The frame is the window itself (no system frame), so its size is known before it is shown.
    move(centred_inside(size(), available));
}

void MainWindow::update_task_display()
{
    const std::vector<TaskInfo> tasks = manager_.get_all_tasks();
    _refresh_cards(tasks);
    manager_.start_waiting_tasks(tasks);
    _update_status_bar();
}

void MainWindow::_update_status_bar()
{
    _update_speed_texts();
    const auto home = home_directory(current_os(), process_env);
    const QStorageInfo volume(QString::fromStdString(path_to_utf8(home)));
    const auto free_bytes = volume.isValid() ? std::max<qint64>(0, volume.bytesAvailable()) : 0;
    const QString free_text = labelled("free_space", size_text(static_cast<std::uint64_t>(free_bytes)));
    if (free_space_label_->text() != free_text) {
        free_space_label_->setText(free_text);
    }
}

void MainWindow::_update_speed_texts()
{
    double total_speed = 0.0;
    for (int row = 0; task_list_ && row < task_list_->count(); ++row) {
        const auto* card = qobject_cast<TaskCard*>(task_list_->itemWidget(task_list_->item(row)));
        if (card && card->task_info().status == TaskStatus::DOWNLOADING) {
            total_speed += card->task_info().speed;
        }
    }
    // Read each time, so a limit saved in the settings shows at once.
    const QString limit = speed_limit_text(config_manager().get_speed_limit_kbps());
    speed_limit_label_->setText(limit.isEmpty() ? limit : labelled("speed_limit_status", limit));
    speed_limit_label_->setVisible(!limit.isEmpty());
    if (!finishing_) { // else the speed label says what the window waits for
        const QString speed = total_speed > 0 ? labelled("download_speed", speed_text(total_speed)) : QString();
        if (speed_label_->text() != speed) {
            speed_label_->setText(speed);
        }
    }
    status_separator_->setVisible(!limit.isEmpty() && !speed_label_->text().isEmpty());
}

bool MainWindow::_open_path_in_file_manager(const std::filesystem::path& path, bool reveal_file)
{
    if (path.empty()) {
        return false;
    }
    const auto command = choose_opener(current_os(), QString::fromStdString(path_to_utf8(path)), reveal_file);
    // The opener may fail at once or when it ends, after this returns.
    auto failed = std::make_shared<bool>(false);
    QPointer<MainWindow> window(this);
    opener_launcher(command, [window, failed, path](const QString& reason) {
        *failed = true;
        if (window) {
            window->log_->warn("打开失败: {} ({})", path_to_utf8(path), reason.toStdString());
            window->_warn(tr_text("open_failed", {{"error", reason.toStdString()}}));
        }
    });
    return !*failed;
}

void MainWindow::on_settings()
{
    if (settings_dialog) {
        settings_dialog->deleteLater();
    }
    auto* dialog = new SettingsDialog(this);
    // The limit applies to the running tasks at once, not after a restart.
    dialog->set_speed_limit_applier(
        [manager = &manager_](std::uint64_t bytes_per_second) { manager->set_speed_limit(bytes_per_second); });
    settings_dialog = dialog;
    dialog->exec();
    apply_desktop_settings();
}

void MainWindow::on_open_folder()
{
    const auto value = config_manager().get("download_dir");
    if (!value.is_string() || value.get<std::string>().empty()) {
        return;
    }
    const auto dir = path_from_utf8(value.get<std::string>());
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        return;
    }
    _open_path_in_file_manager(dir, false);
}

int MainWindow::_ask(const QString& text, const std::vector<std::pair<const char*, QMessageBox::ButtonRole>>& answers)
{
    std::vector<QuestionAnswer> buttons;
    for (const auto& [key, role] : answers) {
        buttons.push_back({tr_text(key), role});
    }
    return ask_question(this, text, buttons);
}

void MainWindow::_warn(const QString& text)
{
    show_message_box(this, QMessageBox::Warning, text);
}

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    // A maximised window stays where it is.
    if (event->button() == Qt::LeftButton && _in_title_bar(event->position().toPoint()) && !isMaximized()) {
        _drag_offset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (_drag_offset && (event->buttons() & Qt::LeftButton)) {
        event->accept();
        if (!manual_drag_) {
            // Not on the first pixels (a double click jitters), then the
            // desktop's own move where it has one: Wayland places windows
            // itself, and X11 window managers snap them to the edges.
            const QPoint moved = event->globalPosition().toPoint() - frameGeometry().topLeft() - *_drag_offset;
            if (moved.manhattanLength() < QApplication::startDragDistance()) {
                return;
            }
            if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
                _drag_offset.reset();
                return;
            }
            manual_drag_ = true;
        }
        move(event->globalPosition().toPoint() - *_drag_offset);
        return;
    }
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    _drag_offset.reset();
    manual_drag_ = false;
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // A resize may end the maximised state without telling of it.
    if (applied_maximized_ != (isMaximized() || isFullScreen())) {
        _apply_window_state();
    }
    const QSize body = event->size().shrunkBy(contentsMargins());
    if (!isMaximized()) {
        body_size_ = body;
    }
    _fit_panels(body.width());
    _update_task_item_widths();
}

void MainWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        _apply_window_state();
    }
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        for (int row = 0; row < task_list_->count(); ++row) {
            if (auto* card = qobject_cast<TaskCard*>(task_list_->itemWidget(task_list_->item(row)))) {
                card->recheck_file();
            }
        }
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!finishing_ && _close_to_tray(event)) {
        return;
    }
    if (finishing_ || !_settle_tasks_for_close()) {
        event->ignore();
        return;
    }
    update_timer_->stop();
    save_placement();
    event->accept();
}

} // namespace larkspan
