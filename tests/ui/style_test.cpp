#include "i18n/i18n.h"
#include "support/ffmpeg_fixtures.h"
#include "support/temp_dir.h"
#include "ui/elided_label.h"
#include "ui/file_manager_opener.h"
#include "ui/style.h"
#include "ui/task_card.h"
#include "ui/window_shadow_effect.h"
#include "utils/ui_fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QTest>
#include <QToolTip>
#include <QWidget>
#include <gtest/gtest.h>

namespace larkspan {
namespace {

QImage one_pixel(QRgb rgba)
{
    QImage image(1, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, rgba);
    return image;
}

TEST(ScreenBlend, AlphaIsTheBrightestChannelAndColoursStay)
{
    struct Case {
        QRgb in;
        QRgb out;
    };
    const Case cases[] = {
        {qRgba(0, 0, 0, 255), qRgba(0, 0, 0, 0)},
        {qRgba(255, 0, 0, 255), qRgba(255, 0, 0, 255)},
        {qRgba(40, 80, 120, 255), qRgba(40, 80, 120, 120)},
        // The former alpha plays no part.
        {qRgba(40, 80, 120, 7), qRgba(40, 80, 120, 120)},
    };
    for (const auto& c : cases) {
        const QImage out = screen_blend_image(one_pixel(c.in));
        EXPECT_EQ(out.format(), QImage::Format_ARGB32);
        EXPECT_EQ(out.pixel(0, 0), c.out) << std::hex << c.in;
    }
    const QPixmap blended = apply_screen_blend(QPixmap::fromImage(one_pixel(qRgb(255, 0, 0))));
    EXPECT_EQ(qAlpha(blended.toImage().pixel(0, 0)), 255);
}

TEST(TitleIconCutout, AlphaRampAboveTheCutOff)
{
    const std::pair<int, int> cases[] = {{119, 0},   {120, 0},   {121, 1},   {150, 56},
                                         {187, 126}, {254, 253}, {255, 255}, {0, 0}};
    for (const auto& [m, alpha] : cases) {
        // m in the green channel, the other channels lower.
        const QImage out = title_icon_cutout_image(one_pixel(qRgb(m / 2, m, m / 3)));
        EXPECT_EQ(qAlpha(out.pixel(0, 0)), alpha) << "m=" << m;
        EXPECT_EQ(qGreen(out.pixel(0, 0)), m);
    }
}

TEST(TitleIconCutout, ScalesIntoTheTargetKeepingAspect)
{
    QPixmap wide(512, 256);
    wide.fill(Qt::white);
    const QPixmap out = apply_title_icon_cutout(wide, QSize(56, 56));
    EXPECT_EQ(out.size(), QSize(56, 28));
}

TEST(StyleSheet, TokensAreReplaced)
{
    EXPECT_TRUE(main_window_style_template().contains(UI_FONT_FAMILY_TOKEN));
    const QString sheet = main_window_style_sheet();
    EXPECT_FALSE(sheet.contains(UI_FONT_FAMILY_TOKEN));
    EXPECT_TRUE(sheet.contains(QStringLiteral("font-family: \"JetBrains Mono\", \"MiSans\";")));
    EXPECT_EQ(replace_down_arrow_token(QStringLiteral("image: url(__DOWN_ARROW_PATH__);"),
                                       QStringLiteral("C:\\app\\assets\\icons\\down.svg")),
              QStringLiteral("image: url(C:/app/assets/icons/down.svg);"));
}

TEST(StyleSheet, PathsUseForwardSlashesOnWindowsOnly)
{
    EXPECT_EQ(style_sheet_path(QStringLiteral("C:\\a\\down.svg"), OsKind::Windows), QStringLiteral("C:/a/down.svg"));
    EXPECT_EQ(style_sheet_path(QStringLiteral("/usr/a/down.svg"), OsKind::Other), QStringLiteral("/usr/a/down.svg"));
    EXPECT_EQ(style_sheet_path(QStringLiteral("/Applications/a/down.svg"), OsKind::MacOS),
              QStringLiteral("/Applications/a/down.svg"));
}

TEST(WindowShadow, BlurOffsetColourAndParent)
{
    QWidget window;
    auto* shell = new QWidget(&window);
    auto* effect = apply_window_shadow(&window, shell);
    EXPECT_EQ(shell->graphicsEffect(), effect);
    EXPECT_EQ(effect->parent(), &window);
    EXPECT_EQ(effect->blurRadius(), 30);
    EXPECT_EQ(effect->offset(), QPointF(0, 10));
    EXPECT_EQ(effect->color(), QColor(0, 0, 0, 130));
}

TEST(WindowShadow, OutlineBlurredAndTinted)
{
    QImage square(40, 40, QImage::Format_ARGB32);
    square.fill(Qt::white);
    const QImage shadow = shadow_image(square, QColor(0, 0, 0, 130), 30);
    EXPECT_EQ(shadow.size(), QSize(100, 100));
    EXPECT_EQ(qAlpha(shadow.pixel(0, 0)), 0);                              // far outside: nothing
    EXPECT_GT(qAlpha(shadow.pixel(50, 50)), 60);                           // under the middle: dark
    EXPECT_LE(qAlpha(shadow.pixel(50, 50)), 130);                          // never darker than the colour
    EXPECT_LT(qAlpha(shadow.pixel(30, 50)), qAlpha(shadow.pixel(50, 50))); // soft edge
    EXPECT_EQ(qRed(shadow.pixel(50, 50)), 0);
}

TEST(UiFonts, RegisteredOnceWithBothFamilies)
{
    load_ui_fonts();
    const std::vector<int> first = ui_font_ids();
    load_ui_fonts();
    load_ui_fonts();
    ASSERT_EQ(ui_font_ids(), first);
    ASSERT_EQ(first.size(), 6u);
    for (int id : first) {
        ASSERT_GE(id, 0);
    }
    for (int i : {0, 4, 5}) {
        EXPECT_TRUE(QFontDatabase::applicationFontFamilies(first[i]).contains(QStringLiteral("JetBrains Mono")));
    }
    for (int i = 1; i < 4; ++i) {
        EXPECT_TRUE(QFontDatabase::applicationFontFamilies(first[i]).contains(QStringLiteral("MiSans")));
    }
}

TEST(UiFonts, LatinTextHasTheWeightsTheStyleAsksFor)
{
    load_ui_fonts();
    const QString family = QStringLiteral("JetBrains Mono");
    const QStringList styles = QFontDatabase::styles(family);
    for (const QString& style : {QStringLiteral("Regular"), QStringLiteral("SemiBold"), QStringLiteral("Bold")}) {
        EXPECT_TRUE(styles.contains(style)) << styles.join(", ").toStdString();
    }
    // A 600 weight is matched by a real 600 face, not Regular made heavier.
    const QFontInfo demi(create_ui_font(12, QFont::DemiBold));
    EXPECT_EQ(demi.family(), family);
    EXPECT_EQ(demi.weight(), 600);
    EXPECT_EQ(demi.styleName(), QStringLiteral("SemiBold"));

    // The same through a style sheet, as the headings and buttons get it.
    QLabel heading(QStringLiteral("General"));
    heading.setStyleSheet(
        QStringLiteral("QLabel { font-family: %1; font-size: 24px; font-weight: 600; }").arg(get_ui_font_css()));
    heading.ensurePolished();
    const QFontInfo styled(heading.font());
    EXPECT_EQ(styled.family(), family);
    EXPECT_EQ(styled.weight(), 600);
    EXPECT_EQ(styled.styleName(), QStringLiteral("SemiBold"));
}

TEST(UiFonts, CreateUiFont)
{
    const QStringList families{QStringLiteral("JetBrains Mono"), QStringLiteral("MiSans")};
    const QFont plain = create_ui_font();
    EXPECT_EQ(plain.families(), families);
    EXPECT_EQ(plain.pointSize(), QFont().pointSize());
    EXPECT_EQ(plain.weight(), QFont::Normal);

    const QFont title = create_ui_font(12, QFont::DemiBold);
    EXPECT_EQ(title.families(), families);
    EXPECT_EQ(title.pointSize(), 12);
    EXPECT_EQ(title.weight(), 600);
    EXPECT_EQ(get_ui_font_css(), QStringLiteral("\"JetBrains Mono\", \"MiSans\""));
}

TEST(FileManagerOpener, ChoicePerSystem)
{
    using K = OpenerCommand::Kind;
    struct Case {
        OsKind os;
        QString path;
        bool reveal;
        OpenerCommand expected;
    };
    const Case cases[] = {
        {OsKind::MacOS, "/Users/a/v.mp4", false, {K::Launch, "open", {"/Users/a/v.mp4"}, {}}},
        {OsKind::MacOS, "/Users/a/v.mp4", true, {K::Launch, "open", {"-R", "/Users/a/v.mp4"}, {}}},
        {OsKind::Windows, "C:\\v\\a.mp4", false, {K::ShellOpen, {}, {}, "C:\\v\\a.mp4"}},
        {OsKind::Windows, "C:/v/a.mp4", true, {K::Launch, "explorer", {"/select,", "C:\\v\\a.mp4"}, {}}},
        {OsKind::Other, "/home/a/v.mp4", false, {K::Launch, "xdg-open", {"/home/a/v.mp4"}, {}}},
        {OsKind::Other, "/home/a/v.mp4", true, {K::Launch, "xdg-open", {"/home/a"}, {}}},
        {OsKind::Other, "/home/a/Downloads", false, {K::Launch, "xdg-open", {"/home/a/Downloads"}, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_opener(c.os, c.path, c.reveal), c.expected) << c.path.toStdString() << c.reveal;
    }
}

// The opener's own outcome reaches the user: it may not start at all, or
// start and find nothing to open (xdg-open ends with status 3 then).
TEST(FileManagerOpener, FailuresToStartAndUnsuccessfulEndsAreReported)
{
    test::TempDir dir("larkspan-opener");
    test::write_shell_script(dir / "finds-nothing", "exit 3\n");
    test::write_shell_script(dir / "opens", "exit 0\n");
    const QString finds_nothing = QString::fromStdString((dir / "finds-nothing").string());
    const QString opens = QString::fromStdString((dir / "opens").string());
    struct Case {
        QString program;
        QString reason; // empty: no report
    };
    const Case cases[] = {
        {QStringLiteral("/nonexistent/larkspan-no-such-opener"),
         QString::fromStdString(i18n()("opener_not_started", {{"program", "/nonexistent/larkspan-no-such-opener"}}))},
        {finds_nothing, opener_exit_reason(finds_nothing, 3)},
        {opens, QString()},
    };
    for (const auto& c : cases) {
        std::optional<QString> reported;
        launch_opener({OpenerCommand::Kind::Launch, c.program, {QStringLiteral("x")}, {}},
                      [&](const QString& reason) { reported = reason; });
        // A successful opener reports nothing; give it the time to end.
        const bool reported_in_time =
            QTest::qWaitFor([&] { return reported.has_value(); }, c.reason.isEmpty() ? 1500 : 5000);
        EXPECT_EQ(reported_in_time, !c.reason.isEmpty()) << c.program.toStdString();
        EXPECT_EQ(reported.value_or(QString()), c.reason) << c.program.toStdString();
    }
    EXPECT_TRUE(opener_exit_reason(opens, 0).isEmpty());
    EXPECT_TRUE(opener_exit_reason(finds_nothing, 3).contains(QStringLiteral("3")));
}

// A tool tip takes the theme's look from the window's sheet, not the
// transparent, large type of the card's label that shows it.
TEST(ToolTip, IsDrawnInTheThemesColours)
{
    QWidget window;
    window.setStyleSheet(main_window_style_sheet());
    TaskInfo task;
    task.save_filename = std::string(120, 'x');
    auto* card = new TaskCard(task, &window);
    card->setFixedWidth(300);
    window.resize(320, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_FALSE(card->name_label->toolTip().isEmpty());
    QToolTip::showText(card->name_label->mapToGlobal(QPoint(10, 10)), card->name_label->toolTip(), card->name_label);
    QWidget* tip = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible()) {
                tip = widget;
            }
        }
        return tip != nullptr;
    }));
    const QImage face = tip->grab().toImage();
    EXPECT_EQ(face.pixelColor(face.width() / 2, 2), QColor(0x17, 0x31, 0x46));
    EXPECT_EQ(tip->font().pixelSize(), 12);
    QToolTip::hideText();
}

} // namespace
} // namespace larkspan
