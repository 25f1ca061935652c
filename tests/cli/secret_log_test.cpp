// The user's secrets hidden where texts are still as given: in JSON before it
// is escaped, and in log records before the log file's formatter escapes them
// (records made before the secrets are known are held back).
#include "cli/redacting_log_sink.h"
#include "cli/secret_filter.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <gtest/gtest.h>

#include <sstream>

namespace larkspan::cli {
namespace {

SecretFilter header_secrets()
{
    SecretFilter secrets;
    secrets.add_header("X-Plain", "pl\"ain\\value");
    secrets.add_header("X-Id", "42");
    secrets.add_header("X-Flag", "true");
    return secrets;
}

TEST(SecretFilter, HeaderValuesHiddenAfterTheirNameWhateverTheirLength)
{
    const SecretFilter secrets = header_secrets();
    EXPECT_EQ(secrets.apply("X-Id: 42 | X-Plain: pl\"ain\\value | 42 segments"),
              "X-Id: (hidden) | X-Plain: (hidden) | 42 segments");
    // In JSON the strings are filtered before escaping; the structure stays.
    const nlohmann::ordered_json event = {
        {"line", "sent pl\"ain\\value"}, {"live", true}, {"nested", {{"a", {"X-Flag: true"}}}}};
    const auto shown = secrets.apply_json(event);
    EXPECT_EQ(shown.dump(), R"j({"line":"sent (hidden)","live":true,"nested":{"a":["X-Flag: (hidden)"]}})j");
}

TEST(RedactingLogSink, HoldsRecordsUntilTheSecretsAreKnownThenHidesThem)
{
    std::ostringstream out;
    auto file = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    file->set_pattern("%v");
    auto sink = std::make_shared<RedactingLogSink>(file);
    spdlog::logger log("test", sink);
    log.info("link context: X-Id: 42");
    EXPECT_EQ(out.str(), ""); // held: the secrets are not known yet
    sink->publish(header_secrets());
    log.info("sent pl\"ain\\value");
    EXPECT_EQ(out.str(), "link context: X-Id: (hidden)\nsent (hidden)\n");

    // Held records are bounded; what had to be dropped is counted.
    std::ostringstream many_out;
    auto many_file = std::make_shared<spdlog::sinks::ostream_sink_mt>(many_out);
    many_file->set_pattern("%v");
    auto many = std::make_shared<RedactingLogSink>(many_file);
    spdlog::logger many_log("many", many);
    for (std::size_t i = 0; i < RedactingLogSink::MAX_HELD_RECORDS + 5; ++i)
        many_log.info("record");
    many->publish(SecretFilter());
    const std::string text = many_out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(RedactingLogSink::MAX_HELD_RECORDS) + 1);
    EXPECT_NE(text.find("5 log records"), std::string::npos) << text.substr(text.size() - 200);
}

} // namespace
} // namespace larkspan::cli
