#include "utils/ui_fonts.h"

#include "constants/constants.h"
#include "utils/helper.h"

#include <QFontDatabase>
#include <QStringList>

namespace larkspan {

namespace {

// Touched on the GUI thread only.
bool g_fonts_loaded = false;

std::vector<int>& font_ids()
{
    static auto* ids = new std::vector<int>();
    return *ids;
}

} // namespace

void load_ui_fonts()
{
    if (g_fonts_loaded) {
        return;
    }
    const auto dir = consts().RESOURCE_ROOT / "assets" / "fonts";
    // The weights the style sheets and the card use (400, 600, bold) come from
    // files of their own: Qt would otherwise draw them from Regular.
    for (const char* file : {"JetBrainsMono-Regular.ttf", "MiSans-Light.ttf", "MiSans-Regular.ttf",
                             "MiSans-Semibold.ttf", "JetBrainsMono-SemiBold.ttf", "JetBrainsMono-Bold.ttf"}) {
        const QString path = QString::fromStdString(path_to_utf8(dir / file));
        font_ids().push_back(QFontDatabase::addApplicationFont(path));
    }
    g_fonts_loaded = true;
}

QFont create_ui_font(std::optional<int> point_size, QFont::Weight weight)
{
    QFont font;
    QStringList families;
    for (const auto family : UI_FONT_FAMILIES) {
        families << QString::fromUtf8(family.data(), static_cast<qsizetype>(family.size()));
    }
    font.setFamilies(families);
    if (point_size) {
        font.setPointSize(*point_size);
    }
    font.setWeight(weight);
    return font;
}

QString get_ui_font_css()
{
    return QString::fromUtf8(UI_FONT_FAMILY_CSS.data(), static_cast<qsizetype>(UI_FONT_FAMILY_CSS.size()));
}

const std::vector<int>& ui_font_ids()
{
    return font_ids();
}

} // namespace larkspan
