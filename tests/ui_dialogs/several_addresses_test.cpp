// Several addresses pasted or dropped at once on the new download dialog's
// address field: asked once, then one task each with the dialog's options.
#include "i18n/i18n.h"
#include "ui/new_download_dialog.h"
#include "ui/several_addresses.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

namespace larkspan {
namespace {

QString text_of(const char* key)
{
    return QString::fromStdString(i18n()(key));
}

// Clicks the button with `answer` on the next message box; remembers its text.
class NextBoxAnswer {
public:
    explicit NextBoxAnswer(QString answer) : answer_(std::move(answer))
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                return;
            }
            poll_.stop();
            text = box->text();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == answer_) {
                    button->click();
                    return;
                }
            }
            box->reject();
        });
        poll_.start(5);
    }
    QString text;

private:
    QString answer_;
    QTimer poll_;
};

TEST(SeveralAddresses, AreTheLinesThatHoldOneWithoutRepeatsAndOnlyWhenTwoOrMore)
{
    EXPECT_EQ(addresses_from_text(QStringLiteral("https://h/a.m3u8\r\n\nnotes\nhttps://h/b.m3u8\nhttps://h/a.m3u8")),
              (QStringList{QStringLiteral("https://h/a.m3u8"), QStringLiteral("https://h/b.m3u8")}));
    EXPECT_TRUE(addresses_from_text(QStringLiteral("https://h/a.m3u8\nnotes")).isEmpty()) << "one is the usual paste";
    EXPECT_TRUE(addresses_from_text(QStringLiteral("https://h/a.m3u8")).isEmpty());
    QMimeData mime;
    mime.setUrls({QUrl(QStringLiteral("https://h/a.m3u8")), QUrl(QStringLiteral("file:///tmp/x.m3u8")),
                  QUrl(QStringLiteral("https://h/c.m3u8"))});
    EXPECT_EQ(addresses_from_mime(mime),
              (QStringList{QStringLiteral("https://h/a.m3u8"), QStringLiteral("https://h/c.m3u8")}));
}

TEST(SeveralAddresses, PastedOnTheDialogMakeOneTaskEachWithItsOptions)
{
    http::RequestContext context;
    context.user_agent = "Lecture-Client/2";
    NewDownloadDialog dialog(nullptr, QString(), QString(), QStringLiteral("https://site/"),
                             QStringLiteral("https://site/page"), context);
    QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
    dialog.show();
    QGuiApplication::clipboard()->setText(
        QStringLiteral("https://cdn.example.com/a/monday.m3u8\nhttps://cdn.example.com/b/tuesday.m3u8\n"
                       "https://cdn.example.com/c/wednesday/index.m3u8\n"));
    NextBoxAnswer answer(text_of("confirm"));
    dialog.m3u8_input->setFocus();
    QTest::keyClick(dialog.m3u8_input, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 3; }, 5000));
    EXPECT_EQ(answer.text, QString::fromStdString(i18n()("add_several_downloads", {{"count", 3LL}})));
    EXPECT_TRUE(dialog.m3u8_input->text().isEmpty()) << "the lines are not joined into the field";
    const QStringList urls{QStringLiteral("https://cdn.example.com/a/monday.m3u8"),
                           QStringLiteral("https://cdn.example.com/b/tuesday.m3u8"),
                           QStringLiteral("https://cdn.example.com/c/wednesday/index.m3u8")};
    for (int i = 0; i < spy.count(); ++i) {
        const auto args = spy.at(i);
        EXPECT_EQ(args.at(0).toString(), urls.at(i));
        EXPECT_TRUE(args.at(1).toString().isEmpty()) << "each is named from its own address";
        EXPECT_EQ(args.at(2).toString(), QStringLiteral("https://site/"));
        EXPECT_EQ(args.at(3).toString(), QStringLiteral("https://site/page"));
        const auto options = args.at(4).value<TaskOptions>();
        ASSERT_TRUE(options.request_context.has_value());
        EXPECT_EQ(options.request_context->user_agent, std::optional<std::string>("Lecture-Client/2"));
        EXPECT_FALSE(options.choice.has_value()) << "a pick belongs to one presentation";
    }
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(SeveralAddresses, DroppedOnTheDialogAndDeclinedChangeNothing)
{
    NewDownloadDialog dialog;
    QSignalSpy spy(&dialog, &NewDownloadDialog::task_created);
    dialog.show();
    QMimeData mime;
    mime.setText(QStringLiteral("https://h/one.m3u8\nhttps://h/two.m3u8"));
    NextBoxAnswer answer(text_of("cancel"));
    const QPoint at = dialog.m3u8_input->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.m3u8_input, &enter);
    QDropEvent drop(QPointF(dialog.m3u8_input->rect().center()), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dialog.m3u8_input, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answer.text.isEmpty(); }, 5000));
    QTest::qWait(20);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.m3u8_input->text().isEmpty());
}

} // namespace
} // namespace larkspan
