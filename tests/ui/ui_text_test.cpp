#include "ui/ui_text.h"

#include <gtest/gtest.h>

namespace larkspan {
namespace {

TEST(UiText, OptionalTextKeepsEmptyApartFromAbsentBothWays)
{
    EXPECT_TRUE(qstring_from_optional(std::nullopt).isNull());
    EXPECT_FALSE(qstring_from_optional(std::string()).isNull());
    EXPECT_EQ(qstring_from_optional(std::string("中文")), QStringLiteral("中文"));

    EXPECT_EQ(optional_from_qstring(QString()), std::nullopt);
    EXPECT_EQ(optional_from_qstring(QStringLiteral("")), std::string());
    EXPECT_EQ(optional_from_qstring(QStringLiteral("中文")), std::string("中文"));
}

} // namespace
} // namespace larkspan
