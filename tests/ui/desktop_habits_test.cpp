// The main window's desktop habits: maximising and restoring, its place kept
// across runs and clamped to the screens of now, notices through a fake
// notification service on a bus of the test's own, and several addresses
// pasted at once.
#include "main_window_fixture.h"

#include "config/config_manager.h"
#include "ui/freedesktop_notifier.h"
#include "ui/window_placement.h"
#include "utils/helper.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFrame>
#include <QGraphicsEffect>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <fstream>

namespace larkspan::test {
namespace {

TEST(WindowPlacement, TheSavedFrameIsClampedToTheScreensOfNow)
{
    const QRect laptop(0, 0, 1366, 740); // primary, a panel at the bottom
    const QRect monitor(1366, 0, 1920, 1050);
    const QSize minimum(820, 580);
    struct Case {
        const char* what;
        QRect saved;
        std::vector<QRect> screens;
        std::optional<QRect> expected;
    };
    const std::vector<Case> cases = {
        {"fits: unchanged", {100, 50, 1060, 640}, {monitor, laptop}, QRect(100, 50, 1060, 640)},
        {"on the second screen: stays there", {1500, 100, 1060, 820}, {laptop, monitor}, QRect(1500, 100, 1060, 820)},
        {"second screen gone: moved onto the primary and shrunk",
         {1500, 100, 1060, 820},
         {laptop},
         QRect(306, 0, 1060, 740)},
        {"taller than the screen: as tall as its area", {0, 0, 1060, 900}, {laptop}, QRect(0, 0, 1060, 740)},
        {"off the top-left: pulled in", {-400, -300, 1060, 700}, {laptop}, QRect(0, 0, 1060, 700)},
        {"straddling two screens: the one it covers most",
         {1200, 0, 1060, 700},
         {laptop, monitor},
         QRect(1366, 0, 1060, 700)},
        {"smaller than the smallest body: grown to it", {10, 10, 300, 200}, {laptop}, QRect(10, 10, 820, 580)},
        {"a screen smaller than the minimum wins", {0, 0, 1060, 820}, {QRect(0, 0, 800, 600)}, QRect(0, 0, 800, 600)},
        {"nothing saved", QRect(), {laptop}, std::nullopt},
        {"no screen", {0, 0, 1060, 820}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clamp_to_screens(c.saved, c.screens, minimum), c.expected) << c.what;
    }
}

class DesktopHabitsTest : public MainWindowTest {
protected:
    void TearDown() override
    {
        for (const char* key : {"window_geometry", "window_maximized", "notify_when_done"}) {
            config_manager().set(key, nullptr);
        }
        MainWindowTest::TearDown();
    }

    QPoint title_point() const { return window_->title_bar()->rect().center() - QPoint(200, 0); }
};

TEST_F(DesktopHabitsTest, DoubleClickOnTheTitleBarAndTheButtonMaximiseAndRestore)
{
    const QMargins shadow = window_->shadow_margins();
    QTest::mouseDClick(window_->title_bar(), Qt::LeftButton, Qt::NoModifier, title_point());
    ASSERT_TRUE(wait_until([&] { return window_->isMaximized(); }));
    EXPECT_EQ(window_->contentsMargins(), QMargins()) << "no shadow room at the screen's edges";
    EXPECT_TRUE(window_->centralWidget()->property("fillsScreen").toBool()) << "square edges";
    if (QGraphicsEffect* effect = window_->centralWidget()->graphicsEffect()) {
        EXPECT_FALSE(effect->isEnabled());
    }
    EXPECT_EQ(window_->maximize_button()->toolTip(), tr_key("restore_window"));
    const int body = window_->contentsRect().width();
    const auto* left = window_->findChild<QWidget*>(QStringLiteral("leftPanel"));
    const auto* right = window_->findChild<QWidget*>(QStringLiteral("rightPanel"));
    EXPECT_EQ(left->width() + right->width() + 60, body) << "the panels take the whole width";
    EXPECT_TRUE(config_manager().get_window_maximized());

    // A press and move on the maximised title bar does not move it.
    const QPoint before = window_->pos();
    QTest::mousePress(window_->title_bar(), Qt::LeftButton, Qt::NoModifier, title_point());
    QTest::mouseMove(window_->title_bar(), title_point() + QPoint(40, 30));
    QTest::mouseRelease(window_->title_bar(), Qt::LeftButton, Qt::NoModifier, title_point() + QPoint(40, 30));
    EXPECT_EQ(window_->pos(), before);

    window_->maximize_button()->click();
    ASSERT_TRUE(wait_until([&] { return !window_->isMaximized(); }));
    EXPECT_EQ(window_->contentsMargins(), shadow);
    EXPECT_FALSE(window_->centralWidget()->property("fillsScreen").toBool());
    EXPECT_EQ(window_->maximize_button()->toolTip(), tr_key("maximize_window"));
    EXPECT_FALSE(config_manager().get_window_maximized());

    window_->maximize_button()->click();
    EXPECT_TRUE(wait_until([&] { return window_->isMaximized(); })) << "the button maximises too";
    QTest::mouseDClick(window_->title_bar(), Qt::LeftButton, Qt::NoModifier, title_point());
    EXPECT_TRUE(wait_until([&] { return !window_->isMaximized(); }));

    // A double click on a button of the bar is the button's.
    auto* minimise = window_->findChild<QPushButton*>(QStringLiteral("windowMinButton"));
    QTest::mouseDClick(minimise, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(window_->isMaximized());
}

TEST_F(DesktopHabitsTest, PlaceSizeAndMaximisedStateComeBackAtTheNextStart)
{
    // The offscreen screen is 800 x 600, a little narrower than the smallest window.
    window_->setGeometry(QRect(0, 8, 820, 590));
    window_->save_placement();
    EXPECT_EQ(config_manager().get_window_geometry(), (ConfigManager::WindowRect{0, 8, 820, 590}));
    EXPECT_FALSE(config_manager().get_window_maximized());

    window_.reset();
    build_window();
    window_->hide();
    window_->show_placed();
    QApplication::processEvents();
    EXPECT_EQ(window_->geometry(), QRect(0, 8, 820, 590));
    EXPECT_FALSE(window_->isMaximized());

    config_manager().set_window_maximized(true);
    window_.reset();
    build_window();
    window_->hide();
    window_->show_placed();
    EXPECT_TRUE(wait_until([&] { return window_->isMaximized(); }));

    // A place that is no place is not used.
    for (const auto& bad :
         {ConfigManager::Json("10,10"), ConfigManager::Json{{"x", 1}, {"y", 2}, {"width", 0}, {"height", 5}},
          ConfigManager::Json{{"x", 1}, {"y", 2}, {"width", 500}}}) {
        config_manager().set("window_geometry", bad);
        EXPECT_FALSE(config_manager().get_window_geometry().has_value()) << bad.dump();
    }
}

TEST_F(DesktopHabitsTest, PastingThreeAddressesAsksOnceAndCreatesThreeTasks)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("http://127.0.0.1:9/course/monday.m3u8\n"
                                                         "  \n"
                                                         "http://127.0.0.1:9/course/tuesday.m3u8\r\n"
                                                         "http://127.0.0.1:9/course/wednesday/index.m3u8\n"));
    answer_next_box(QString()); // closed unanswered: nothing
    window_->paste_address();
    EXPECT_EQ(last_box_text_, QString::fromStdString(i18n()("add_several_downloads", {{"count", 3LL}})));
    EXPECT_TRUE(manager_->get_all_tasks().empty());

    answer_next_box(tr_key("confirm"));
    window_->paste_address();
    const auto tasks = manager_->get_all_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    std::vector<std::string> names;
    for (const auto& task : tasks) {
        names.push_back(task.save_filename);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"monday", "tuesday", "wednesday"}));
    EXPECT_EQ(window_->task_list()->count(), 3);
    EXPECT_EQ(window_->current_task_name, tasks.back().task_name);
}

// A session bus of the test's own; not ready when the machine has no dbus-daemon.
class PrivateBus {
public:
    PrivateBus()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            return;
        }
        const QString socket = QString::fromStdString((dir_.path() / "bus").string());
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--address=unix:path=") + socket});
        if (daemon_.waitForReadyRead(5000)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus()
    {
        daemon_.kill();
        daemon_.waitForFinished(3000);
    }
    bool ready() const { return !address_.isEmpty(); }
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

private:
    TempDir dir_{"larkspan-bus"};
    QProcess daemon_;
    QString address_;
};

// Takes Notify calls as the desktop's service would, and keeps them.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QString app_name;
        QString summary;
        QString body;
        QStringList actions;
    };
    std::vector<Call> calls;

public slots:
    uint Notify(const QString& app_name, uint /*replaces_id*/, const QString& /*app_icon*/, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& /*hints*/, int /*expire_timeout*/)
    {
        calls.push_back({app_name, summary, body, actions});
        return static_cast<uint>(100 + calls.size());
    }
};

TEST_F(DesktopHabitsTest, ANoticeGoesThroughTheBusAndItsDefaultActionRevealsTheFile)
{
    PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "no dbus-daemon here";
    }
    QDBusConnection service_bus = bus.connect(QStringLiteral("larkspan-fake-notifications"));
    FakeNotifications service;
    ASSERT_TRUE(service_bus.registerObject(FreedesktopNotifier::PATH, &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service_bus.registerService(FreedesktopNotifier::SERVICE));
    window_->set_notifier(
        std::make_unique<FreedesktopNotifier>(bus.connect(QStringLiteral("larkspan-window-notifier"))));

    const std::string name = add_idle_task("lecture");
    const auto file = downloads_.path() / "lecture (1).mp4";
    std::ofstream(file) << "mp4";
    drive(name, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    drive(name, [&](TaskInfo& t) {
        t.status = TaskStatus::COMPLETED;
        t.progress = 100;
        t.output_file = file;
    });
    ASSERT_TRUE(wait_until([&] { return service.calls.size() == 1; }));
    EXPECT_EQ(service.calls[0].app_name, QStringLiteral("Larkspan"));
    EXPECT_EQ(service.calls[0].summary, tr_key("notice_download_complete"));
    EXPECT_EQ(service.calls[0].body, QStringLiteral("lecture (1).mp4"));
    ASSERT_GE(service.calls[0].actions.size(), 2);
    EXPECT_EQ(service.calls[0].actions[0], QStringLiteral("default"));
    drive(name, [](TaskInfo& t) { t.progress = 100; }); // a later update of the same end says nothing
    QTest::qWait(100);
    EXPECT_EQ(service.calls.size(), 1u);

    // Another notice's action and another action of this one do nothing.
    for (const auto& [id, action] :
         std::vector<std::pair<uint, QString>>{{7u, "default"}, {101u, "other"}, {101u, "default"}}) {
        QDBusMessage signal = QDBusMessage::createSignal(FreedesktopNotifier::PATH, FreedesktopNotifier::SERVICE,
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        service_bus.send(signal);
    }
    const OpenerCommand reveal = choose_opener(current_os(), QString::fromStdString(path_to_utf8(file)), true);
    ASSERT_TRUE(wait_until([&] { return !launched_.empty(); }));
    QTest::qWait(50);
    EXPECT_EQ(launched_, std::vector<OpenerCommand>{reveal});

    // Turned off in the settings: a failure says nothing.
    config_manager().set_notify_when_done(false);
    const std::string other = add_idle_task("other");
    drive(other, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    drive(other, [](TaskInfo& t) {
        t.status = TaskStatus::FAILED;
        t.error_message = "HTTP 404";
    });
    QTest::qWait(150);
    EXPECT_EQ(service.calls.size(), 1u);

    config_manager().set_notify_when_done(true);
    drive(other, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    drive(other, [](TaskInfo& t) { t.status = TaskStatus::FAILED; });
    ASSERT_TRUE(wait_until([&] { return service.calls.size() == 2; }));
    EXPECT_EQ(service.calls[1].summary, tr_key("notice_download_failed"));
    EXPECT_TRUE(service.calls[1].body.startsWith(QStringLiteral("other")));
    EXPECT_TRUE(service.calls[1].body.contains(QStringLiteral("HTTP 404")));

    window_->set_notifier(nullptr);
    QDBusConnection::disconnectFromBus(QStringLiteral("larkspan-window-notifier"));
    QDBusConnection::disconnectFromBus(QStringLiteral("larkspan-fake-notifications"));
}

TEST_F(DesktopHabitsTest, NoticesSayWhenARunEndsOnceAndNotForTasksListedFinished)
{
    const std::string done = add_idle_task("done");
    drive(done, [](TaskInfo& t) { t.status = TaskStatus::DOWNLOADING; });
    drive(done, [](TaskInfo& t) { t.status = TaskStatus::CANCELLED; });
    EXPECT_TRUE(notices_.empty()) << "a cancel is the user's own doing";

    const std::string name = manager_->create_task(DEAD_URL, "earlier");
    ASSERT_TRUE(manager_->update_task(name, [](TaskInfo& t) { t.status = TaskStatus::COMPLETED; }));
    window_->add_task_to_list(name); // as a task brought back from an earlier run
    drive(name, [](TaskInfo& t) { t.progress = 100; });
    EXPECT_TRUE(notices_.empty());

    drive(done, [](TaskInfo& t) { t.status = TaskStatus::WAITING; });
    drive(done, [](TaskInfo& t) { t.status = TaskStatus::FAILED; });
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].task_name, done);
    EXPECT_TRUE(notices_[0].file.empty());
}

} // namespace
} // namespace larkspan::test

#include "desktop_habits_test.moc"
