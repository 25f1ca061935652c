#include "app/protocol_registration.h"

#include "logger/logger.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace larkspan;

namespace {

class RecordingWriter : public RegistryWriter {
public:
    void set_string(const RegistryValue& value) override
    {
        if (refuse) {
            throw std::runtime_error("拒绝访问");
        }
        written.push_back(value);
    }
    bool refuse = false;
    std::vector<RegistryValue> written;
};

std::shared_ptr<spdlog::logger> app_logger()
{
    return std::shared_ptr<spdlog::logger>(&logger(), [](spdlog::logger*) {});
}

} // namespace

TEST(ProtocolRegistration, UserRegistryLayout)
{
    EXPECT_EQ(
        protocol_registry_values(R"(C:\Program Files\Larkspan\larkspan.exe)"),
        (std::vector<RegistryValue>{
            {R"(Software\Classes\larkspan)", "", "URL: Larkspan Protocol"},
            {R"(Software\Classes\larkspan)", "URL Protocol", ""},
            {R"(Software\Classes\larkspan\shell\open\command)", "", R"("C:\Program Files\Larkspan\larkspan.exe" "%1")"},
        }));
}

TEST(ProtocolRegistration, WritesOnWindowsAndOnlyLogsElsewhere)
{
    test::LogCapture log(app_logger());
    RecordingWriter writer;
    setup_custom_protocol(OsKind::Windows, &writer, R"(C:\L\larkspan.exe)");
    EXPECT_EQ(writer.written, protocol_registry_values(R"(C:\L\larkspan.exe)"));
    EXPECT_TRUE(log.sink().contains("自定义协议已注册"));

    RecordingWriter untouched;
    setup_custom_protocol(OsKind::MacOS, &untouched, "/Applications/Larkspan.app");
    EXPECT_TRUE(untouched.written.empty());
    EXPECT_TRUE(log.sink().contains("macOS 平台，自定义协议在 Info.plist 中配置"));

    RecordingWriter refusing;
    refusing.refuse = true;
    setup_custom_protocol(OsKind::Windows, &refusing, R"(C:\L\larkspan.exe)");
    EXPECT_TRUE(log.sink().contains("注册自定义协议失败: 拒绝访问"));
}

#if !defined(_WIN32) && !defined(__APPLE__)
TEST(ProtocolRegistration, NoRegistryHereIsALoggedFailure)
{
    test::LogCapture log(app_logger());
    EXPECT_EQ(make_user_registry_writer(), nullptr);
    setup_custom_protocol();
    EXPECT_TRUE(log.sink().contains("注册自定义协议失败: "));
    EXPECT_FALSE(log.sink().contains("自定义协议已注册"));
}
#endif
