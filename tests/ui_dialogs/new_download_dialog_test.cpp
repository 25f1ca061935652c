#include "dialog_test_support.h"

#include "i18n/i18n.h"
#include "ui/new_download_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace larkspan {
namespace {

QString text_of(const char* key)
{
    return QString::fromStdString(i18n()(key));
}

struct Emitted {
    QString url, save_name, referer, page_url;
    qint64 stop_after_seconds = -1;
    TaskOptions options;
};

Emitted only_emission(const QSignalSpy& spy)
{
    EXPECT_EQ(spy.count(), 1);
    if (spy.count() != 1) {
        return {};
    }
    const auto args = spy.at(0);
    const auto options = args.at(4).value<TaskOptions>();
    return {args.at(0).toString(),
            args.at(1).toString(),
            args.at(2).toString(),
            args.at(3).toString(),
            options.duration_limit ? options.duration_limit->count() : 0,
            options};
}

TEST(NewDownloadDialog, ConfirmFollowsTheTrimmedAddressOnly)
{
    NewDownloadDialog dialog;
    EXPECT_FALSE(dialog.confirm_btn->isEnabled());

    QTest::keyClicks(dialog.m3u8_input, "  \t ");
    EXPECT_FALSE(dialog.confirm_btn->isEnabled());
    QTest::keyClicks(dialog.filename_input, "name");
    EXPECT_FALSE(dialog.confirm_btn->isEnabled()) << "the save name plays no part";

    QTest::keyClicks(dialog.m3u8_input, "h");
    EXPECT_TRUE(dialog.confirm_btn->isEnabled());
    QTest::keyClick(dialog.m3u8_input, Qt::Key_Backspace);
    EXPECT_FALSE(dialog.confirm_btn->isEnabled());
}

TEST(NewDownloadDialog, PrefilledFieldsKeepTheirTextAndSetConfirm)
{
    NewDownloadDialog with_url(nullptr, QStringLiteral(" https://h/a.m3u8 "), QStringLiteral(" Title "));
    EXPECT_TRUE(with_url.confirm_btn->isEnabled());
    EXPECT_EQ(with_url.m3u8_input->text(), QStringLiteral(" https://h/a.m3u8 "));
    EXPECT_EQ(with_url.filename_input->text(), QStringLiteral(" Title "));

    NewDownloadDialog blank_url(nullptr, QStringLiteral("   "));
    EXPECT_FALSE(blank_url.confirm_btn->isEnabled());
}

struct ConfirmCase {
    const char* label;
    QString url, save_name, referer, page_url;
    QString want_url, want_save_name;
};

TEST(NewDownloadDialog, ConfirmEmitsTrimmedFieldsAndCarriedValuesThenAccepts)
{
    const ConfirmCase cases[] = {
        {"from a link", QStringLiteral("  https://cdn.test/v/index.m3u8\t"), QStringLiteral("  Lecture 1 "),
         QStringLiteral("https://site.test/"), QStringLiteral("https://site.test/watch?v=1"),
         QStringLiteral("https://cdn.test/v/index.m3u8"), QStringLiteral("Lecture 1")},
        {"typed, empty name", QStringLiteral("https://cdn.test/x"), QString(), QString(), QString(),
         QStringLiteral("https://cdn.test/x"), QStringLiteral("")},
        {"blank name, no scheme", QStringLiteral("u"), QStringLiteral("   "), QString(), QStringLiteral(""),
         QStringLiteral("http://u"), QStringLiteral("")},
        {"local server without scheme", QStringLiteral(" 127.0.0.1:8080/live/index.m3u8 "), QString(), QString(),
         QString(), QStringLiteral("http://127.0.0.1:8080/live/index.m3u8"), QStringLiteral("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        NewDownloadDialog dialog(nullptr, c.url, c.save_name, c.referer, c.page_url);
        QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
        dialog.confirm_btn->click();

        const Emitted got = only_emission(spy);
        EXPECT_EQ(got.url, c.want_url);
        EXPECT_EQ(got.save_name, c.want_save_name);
        EXPECT_EQ(got.referer, c.referer);
        EXPECT_EQ(got.referer.isNull(), c.referer.isNull()) << "absent stays absent";
        EXPECT_EQ(got.page_url, c.page_url);
        EXPECT_EQ(got.page_url.isNull(), c.page_url.isNull());
        EXPECT_EQ(got.stop_after_seconds, 0) << "until the stream ends";
        EXPECT_EQ(dialog.result(), QDialog::Accepted);

        dialog.on_confirm();
        EXPECT_EQ(spy.count(), 1) << "emitted at most once";
    }
}

TEST(NewDownloadDialog, ConfirmWithBlankAddressWarnsAndStaysOpen)
{
    NewDownloadDialog dialog(nullptr, QString(), QStringLiteral("keep me"));
    dialog.show();
    QTest::keyClicks(dialog.m3u8_input, "   ");
    QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
    test::MessageBoxCatcher catcher;

    dialog.on_confirm();

    ASSERT_EQ(catcher.seen().size(), 1u);
    EXPECT_EQ(catcher.seen()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(catcher.seen()[0].title, text_of("app_title"));
    EXPECT_EQ(catcher.seen()[0].text, text_of("m3u8_address_required"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.m3u8_input->text(), QStringLiteral("   "));
    EXPECT_EQ(dialog.filename_input->text(), QStringLiteral("keep me"));
}

TEST(NewDownloadDialog, OpensWithTheAddressFieldFocused)
{
    NewDownloadDialog dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ASSERT_EQ(QApplication::focusWidget(), dialog.m3u8_input);

    // A first blank goes into the field: the dialog stays, confirm stays off.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.confirm_btn->isEnabled());
    QTest::keyClicks(QApplication::focusWidget(), "127.0.0.1:8080/a.m3u8");
    EXPECT_TRUE(dialog.confirm_btn->isEnabled());
}

TEST(NewDownloadDialog, LongAddressesPassWholeAndTooLongOnesAreRefused)
{
    const QString long_url = QStringLiteral("https://cdn.test/a.m3u8?sig=") + QString(40000, QLatin1Char('x'));
    {
        NewDownloadDialog dialog(nullptr, long_url);
        QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
        dialog.confirm_btn->click();
        EXPECT_EQ(only_emission(spy).url, long_url);
    }
    const QString too_long = QStringLiteral("https://cdn.test/a.m3u8?sig=") +
                             QString(NewDownloadDialog::MAX_ADDRESS_LENGTH, QLatin1Char('x'));
    NewDownloadDialog dialog(nullptr, too_long);
    dialog.show();
    QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
    test::MessageBoxCatcher catcher;
    dialog.on_confirm();
    ASSERT_EQ(catcher.seen().size(), 1u);
    EXPECT_EQ(catcher.seen()[0].text, QString::fromStdString(i18n()("m3u8_address_too_long",
                                                                    {{"max", NewDownloadDialog::MAX_ADDRESS_LENGTH}})));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(NewDownloadDialog, CancelAndCloseRejectWithoutEmitting)
{
    for (const bool use_close : {false, true}) {
        NewDownloadDialog dialog(nullptr, QStringLiteral("https://h/a.m3u8"), QStringLiteral("n"));
        QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
        dialog.show();
        (use_close ? dialog.close_btn : dialog.cancel_btn)->click();
        EXPECT_EQ(spy.count(), 0);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(NewDownloadDialog, EnterInAFieldConfirms)
{
    NewDownloadDialog dialog(nullptr, QStringLiteral("https://h/a.m3u8"), QStringLiteral("n"));
    QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
    dialog.show();
    dialog.filename_input->setFocus();
    QTest::keyClick(dialog.filename_input, Qt::Key_Return);
    EXPECT_EQ(only_emission(spy).url, QStringLiteral("https://h/a.m3u8"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(NewDownloadDialog, WidgetTreeMatchesTheLayout)
{
    NewDownloadDialog dialog;
    EXPECT_EQ(dialog.size(), QSize(880, 596));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.windowTitle(), text_of("new_download"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(dialog.testAttribute(Qt::WA_TranslucentBackground));

    EXPECT_EQ(dialog.shell->objectName(), QStringLiteral("dialogShell"));
    EXPECT_NE(qobject_cast<QGraphicsDropShadowEffect*>(dialog.shell->graphicsEffect()), nullptr);
    EXPECT_EQ(dialog.title_bar->objectName(), QStringLiteral("titleBar"));
    EXPECT_EQ(dialog.title_bar->height(), 62);
    EXPECT_EQ(dialog.close_btn->objectName(), QStringLiteral("titleCloseButton"));
    EXPECT_EQ(dialog.close_btn->size(), QSize(24, 24));
    EXPECT_EQ(dialog.confirm_btn->objectName(), QStringLiteral("okButton"));
    EXPECT_EQ(dialog.confirm_btn->size(), QSize(176, 58));
    EXPECT_EQ(dialog.confirm_btn->text(), text_of("confirm"));
    EXPECT_EQ(dialog.cancel_btn->objectName(), QStringLiteral("cancelButton"));
    EXPECT_EQ(dialog.cancel_btn->size(), QSize(176, 58));
    EXPECT_EQ(dialog.m3u8_input->objectName(), QStringLiteral("inputField"));
    EXPECT_TRUE(dialog.m3u8_input->placeholderText().endsWith(QStringLiteral("/stream.m3u8")));
    EXPECT_EQ(dialog.filename_input->placeholderText(), QStringLiteral("video_file"));
    EXPECT_EQ(dialog.stop_after_input->placeholderText(), text_of("stop_after_placeholder"));

    auto* suffix = dialog.findChild<QLabel*>(QStringLiteral("suffixLabel"));
    ASSERT_NE(suffix, nullptr);
    EXPECT_EQ(suffix->text(), QStringLiteral(".mp4"));
    EXPECT_EQ(suffix->size(), QSize(72, 36));
    EXPECT_NE(dialog.findChild<QFrame*>(QStringLiteral("verticalSeparator")), nullptr);
    EXPECT_EQ(dialog.findChild<QFrame*>(QStringLiteral("bottomBar"))->height(), 34);
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("heading"))->text(), text_of("add_m3u8_task"));

    QStringList texts;
    for (const auto* label : dialog.findChildren<QFrame*>(QStringLiteral("fieldLabelWidget"))) {
        EXPECT_NE(label->findChild<QLabel*>(QStringLiteral("fieldLabelIcon")), nullptr);
        texts << label->findChild<QLabel*>(QStringLiteral("fieldLabel"))->text();
    }
    EXPECT_EQ(texts, (QStringList{text_of("m3u8_address"), text_of("save_filename"), text_of("stop_after")}));
}

// The fields take the form column's width (labels sit above them), and a
// prefilled text shows its start: "Evening news – 15 December", not its end.
TEST(NewDownloadDialog, FieldsAreWideAndShowTheStartOfTheirText)
{
    const QString name = QStringLiteral("Evening news – 15 December, the long edition with interviews and weather");
    NewDownloadDialog dialog(nullptr,
                             QStringLiteral("https://media.example.com/programmes/evening-news/2026-12-15/"
                                            "hls/index.m3u8?token=abcdef0123456789"),
                             name);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QApplication::processEvents();
    EXPECT_GE(dialog.m3u8_input->width(), 420);
    EXPECT_GE(dialog.filename_input->width(), 330);
    // A line edit scrolls to keep its cursor in view: at 0, the start shows.
    EXPECT_EQ(dialog.m3u8_input->cursorPosition(), 0);
    EXPECT_EQ(dialog.filename_input->cursorPosition(), 0);
    EXPECT_EQ(dialog.filename_input->text(), name);
    EXPECT_EQ(dialog.m3u8_input->selectedText(), dialog.m3u8_input->text()) << "a paste replaces it";
}

TEST(NewDownloadDialog, TheNameFieldSuggestsTheAddresssName)
{
    NewDownloadDialog dialog;
    QTest::keyClicks(dialog.m3u8_input, "https://cdn.test/course/lecture-01/chunklist_w1234.m3u8");
    EXPECT_EQ(dialog.filename_input->placeholderText(), QStringLiteral("lecture-01"));
    dialog.m3u8_input->setText(QStringLiteral("https://cdn.test/hls/720p/index.m3u8"));
    EXPECT_EQ(dialog.filename_input->placeholderText(), QStringLiteral("video_file"));
}

// h:mm or h:mm:ss only: a bare "1" could be an hour or a minute. What was
// understood shows beside the field in the interface's language.
TEST(NewDownloadDialog, StopAfterIsHoursMinutesAndSecondsOrEmpty)
{
    const struct {
        const char* text;
        std::optional<qint64> seconds;
        const char* english;
        const char* chinese;
    } cases[] = {
        {"", 0, "", ""},
        {"  ", 0, "", ""},
        {"1:30", 5400, "= 1 h 30 min", "= 1 小时 30 分"},
        {"0:05", 300, "= 0 h 05 min", "= 0 小时 05 分"},
        {"12:00", 43200, "= 12 h 00 min", "= 12 小时 00 分"},
        {" 2:00 ", 7200, "= 2 h 00 min", "= 2 小时 00 分"},
        {"1:30:15", 5415, "= 1 h 30 min 15 s", "= 1 小时 30 分 15 秒"},
        {"1:30:00", 5400, "= 1 h 30 min", "= 1 小时 30 分"},
        {"0:00:30", 30, "= 0 h 00 min 30 s", "= 0 小时 00 分 30 秒"},
        {"1", std::nullopt, nullptr, nullptr},
        {"45", std::nullopt, nullptr, nullptr},
        {"0:00", std::nullopt, nullptr, nullptr},
        {"0:00:00", std::nullopt, nullptr, nullptr},
        {"1:60", std::nullopt, nullptr, nullptr},
        {"1:30:60", std::nullopt, nullptr, nullptr},
        {"1:5", std::nullopt, nullptr, nullptr},
        {"1h", std::nullopt, nullptr, nullptr},
        {"-1:00", std::nullopt, nullptr, nullptr},
        {"1:30:00:00", std::nullopt, nullptr, nullptr},
    };
    const std::string language = i18n().language();
    for (const auto& c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(parse_stop_after(text), c.seconds) << c.text;
        for (const auto& [locale, expected] : {std::pair{"en_US", c.english}, std::pair{"zh_CN", c.chinese}}) {
            i18n().set_language(locale);
            const QString want =
                expected != nullptr ? QString::fromUtf8(expected) : text_of("stop_after_not_understood");
            EXPECT_EQ(stop_after_understood(text), want) << c.text << " in " << locale;
        }
    }
    i18n().set_language(language);

    NewDownloadDialog dialog(nullptr, QStringLiteral("https://h/live.m3u8"));
    dialog.stop_after_input->setText(QStringLiteral("1:30"));
    EXPECT_EQ(dialog.stop_after_understood_label->text(), stop_after_understood(QStringLiteral("1:30")));
    EXPECT_FALSE(dialog.stop_after_understood_label->isHidden());
    QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
    dialog.confirm_btn->click();
    EXPECT_EQ(only_emission(spy).stop_after_seconds, 5400);
}

// Anything else is refused beside the field, and OK stays disabled until
// the limit is a time again or the field is empty.
TEST(NewDownloadDialog, AStopAfterThatIsNoTimeHoldsOkBack)
{
    NewDownloadDialog dialog(nullptr, QStringLiteral("https://h/live.m3u8"));
    EXPECT_TRUE(dialog.stop_after_understood_label->isHidden()) << "nothing to say for an empty field";
    dialog.stop_after_input->setText(QStringLiteral("1"));
    EXPECT_FALSE(dialog.confirm_btn->isEnabled());
    EXPECT_EQ(dialog.stop_after_understood_label->text(), text_of("stop_after_not_understood"));
    dialog.stop_after_input->setText(QStringLiteral("1:00"));
    EXPECT_TRUE(dialog.confirm_btn->isEnabled());
    dialog.stop_after_input->clear();
    EXPECT_TRUE(dialog.confirm_btn->isEnabled());
    EXPECT_TRUE(dialog.stop_after_understood_label->isHidden());
}

TEST(NewDownloadDialog, AStopAfterThatIsNoTimeWarnsAndStaysOpen)
{
    NewDownloadDialog dialog(nullptr, QStringLiteral("https://h/live.m3u8"));
    dialog.show();
    dialog.stop_after_input->setText(QStringLiteral("90 min"));
    QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
    test::MessageBoxCatcher catcher;
    dialog.on_confirm();
    ASSERT_EQ(catcher.seen().size(), 1u);
    EXPECT_EQ(catcher.seen()[0].text, text_of("stop_after_invalid"));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
}

TEST(NewDownloadDialog, DragsByTheTitleBarOnly)
{
    NewDownloadDialog dialog;
    dialog.move(100, 100);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    const QPoint start = dialog.pos();
    const QPoint grab = test::global_centre(dialog.title_bar);
    test::send_mouse(&dialog, QEvent::MouseButtonPress, grab);
    test::send_mouse(&dialog, QEvent::MouseMove, grab + QPoint(40, 25));
    EXPECT_EQ(dialog.pos(), start + QPoint(40, 25));
    test::send_mouse(&dialog, QEvent::MouseButtonRelease, grab + QPoint(40, 25));
    test::send_mouse(&dialog, QEvent::MouseMove, grab + QPoint(90, 90));
    EXPECT_EQ(dialog.pos(), start + QPoint(40, 25)) << "a release ends the drag";

    const QPoint moved = dialog.pos();
    const QPoint content = test::global_centre(dialog.findChild<QFrame*>(QStringLiteral("contentPanel")));
    test::send_mouse(&dialog, QEvent::MouseButtonPress, content);
    test::send_mouse(&dialog, QEvent::MouseMove, content + QPoint(30, 30));
    test::send_mouse(&dialog, QEvent::MouseButtonRelease, content + QPoint(30, 30));
    EXPECT_EQ(dialog.pos(), moved);
}

} // namespace
} // namespace larkspan
