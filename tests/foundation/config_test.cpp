#include "config/config_manager.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>

namespace fs = std::filesystem;
using larkspan::ConfigManager;
using larkspan::test::read_file;
using larkspan::test::TempDir;
using larkspan::test::write_file;
using Json = nlohmann::ordered_json;

namespace {

Json defaults(const fs::path& downloads, const std::string& language = "en_US")
{
    Json d = Json::object();
    d["download_dir"] = downloads.string();
    d["concurrent_tasks"] = 1;
    d["concurrent_segments"] = 3;
    d["max_retries"] = 0;
    d["language"] = language;
    return d;
}

// While it lives, no file of this process may grow past `bytes`: writes
// beyond fail instead of raising SIGXFSZ. Works for root too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : previous_handler_(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*previous_handler_)(int);
};

struct ConfigFixture : ::testing::Test {
    TempDir dir;
    fs::path config_dir = dir / "config";
    fs::path downloads = dir / "Downloads";
    fs::path file = config_dir / "config.json";

    ConfigManager make(const std::string& language = "en_US")
    {
        return ConfigManager(config_dir, defaults(downloads, language), downloads);
    }
};

} // namespace

TEST_F(ConfigFixture, FirstStartWritesDefaultsInOrderAndExactLayout)
{
    auto store = make("zh_CN");
    EXPECT_EQ(read_file(file), "{\n  \"download_dir\": \"" + downloads.string() +
                                   "\",\n  \"concurrent_tasks\": 1,\n  \"concurrent_segments\": 3,\n"
                                   "  \"max_retries\": 0,\n  \"language\": \"zh_CN\"\n}");
    EXPECT_EQ(store.get_language(), "zh_CN");
}

TEST_F(ConfigFixture, PartialFileIsUsedAsItIsAndNotRewritten)
{
    write_file(file, R"({"language": "en_US"})");
    auto store = make();
    EXPECT_EQ(read_file(file), R"({"language": "en_US"})");
    EXPECT_EQ(store.get_concurrent_tasks(), 1);
    EXPECT_EQ(store.get_concurrent_segments(), 3);
    EXPECT_EQ(store.get_max_retries(), 0);
    EXPECT_EQ(store.get_download_dir(), downloads);
    EXPECT_TRUE(fs::is_directory(downloads));
    EXPECT_TRUE(store.get("download_dir").is_null());

    store.set("max_retries", 2);
    EXPECT_EQ(read_file(file), "{\n  \"language\": \"en_US\",\n  \"max_retries\": 2\n}");
}

TEST_F(ConfigFixture, BrokenFileGivesDefaultsAndStaysUntilTheFirstChange)
{
    for (const std::string broken : {"{not json", "[1, 2]", "\"text\""}) {
        write_file(file, broken);
        auto store = make();
        EXPECT_EQ(store.get_all(), defaults(downloads));
        EXPECT_EQ(read_file(file), broken);
        store.set("language", "zh_CN");
        EXPECT_EQ(Json::parse(read_file(file))["language"], "zh_CN");
    }
}

TEST_F(ConfigFixture, TypedGettersConvertAndClamp)
{
    struct Case {
        Json stored;
        int tasks;
        int retries;
    };
    const std::vector<Case> cases = {
        {0, 1, 0},
        {25, 10, 10},
        {2.9, 2, 2},
        {-0.5, 1, 0},
        {"4", 4, 4},
        {" -3 ", 1, 0},
        {true, 1, 1},
        {false, 1, 0},
        {nullptr, 1, 0},
        {"4.5", 1, 0},
        {Json::array(), 1, 0},
        {"abc", 1, 0},
        {1e300, 10, 10},
        {-3, 1, 0},
        // More digits than a 64-bit number holds: saturate, then clamp.
        {"9223372036854775807", 10, 10},
        {"9999999999999999999", 10, 10},
        {"-99999999999999999999999", 1, 0},
        {18446744073709551615ull, 10, 10},
        // Texts beyond 64 bits saturate instead of overflowing.
        {"9223372036854775808", 10, 10},
        {"-99999999999999999999", 1, 0},
    };
    auto store = make();
    for (const auto& c : cases) {
        store.set_multiple(Json{{"concurrent_tasks", c.stored}, {"max_retries", c.stored}});
        EXPECT_EQ(store.get_concurrent_tasks(), c.tasks) << c.stored.dump();
        EXPECT_EQ(store.get_max_retries(), c.retries) << c.stored.dump();
    }
}

TEST_F(ConfigFixture, SpeedLimitAndProxyKeysOfAnOlderFileAndTheFileKeptPrivate)
{
    write_file(file, R"({"language": "en_US", "max_retries": 2})");
    auto store = make();
    EXPECT_EQ(store.get_speed_limit_kbps(), 0) << "absent: no limit";
    EXPECT_TRUE(store.get("proxy_mode").is_null());
    const std::pair<Json, int> limits[] = {
        {512, 512}, {-5, 0}, {"2048", 2048}, {"fast", 0}, {1e12, ConfigManager::MAX_SPEED_LIMIT_KBPS}};
    for (const auto& [stored, kbps] : limits) {
        store.set("speed_limit_kbps", stored);
        EXPECT_EQ(store.get_speed_limit_kbps(), kbps) << stored.dump();
    }
    store.set("proxy_password", "hunter2");
    EXPECT_EQ(store.get_max_retries(), 2);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "the proxy's password is for its owner only";
}

TEST_F(ConfigFixture, ChoicePreferencesOfAnOlderFileAndTheirRoundTrip)
{
    const std::string old_file = R"({"language": "en_US", "max_retries": 2})";
    write_file(file, old_file);
    {
        auto store = make();
        EXPECT_EQ(store.get_preferred_quality(), "best") << "absent: the best variant";
        EXPECT_EQ(store.get_preferred_languages(), "") << "absent: the playlist's defaults";
        EXPECT_EQ(read_file(file), old_file) << "reading an old file adds nothing to it";
        store.set_preferred_quality("720p");
        store.set_preferred_languages("de,en-US");
        store.set_speed_limit_kbps(2048);
    }
    auto reopened = make();
    EXPECT_EQ(reopened.get_preferred_quality(), "720p");
    EXPECT_EQ(reopened.get_preferred_languages(), "de,en-US");
    EXPECT_EQ(reopened.get_speed_limit_kbps(), 2048);
    EXPECT_EQ(reopened.get_max_retries(), 2);
    EXPECT_EQ(reopened.get_language(), "en_US");
    EXPECT_EQ(read_file(file), "{\n  \"language\": \"en_US\",\n  \"max_retries\": 2,\n"
                               "  \"preferred_quality\": \"720p\",\n  \"preferred_languages\": \"de,en-US\",\n"
                               "  \"speed_limit_kbps\": 2048\n}");

    // Another tool may store what is not text: the default is used.
    reopened.set("preferred_quality", 1080);
    reopened.set("preferred_languages", Json::array({"de"}));
    EXPECT_EQ(reopened.get_preferred_quality(), "best");
    EXPECT_EQ(reopened.get_preferred_languages(), "");
    reopened.set_speed_limit_kbps(-1);
    EXPECT_EQ(reopened.get("speed_limit_kbps"), 0);
}

TEST_F(ConfigFixture, LanguageDefaultsToChineseWhenAbsentOrNotText)
{
    write_file(file, R"({"language": 5})");
    EXPECT_EQ(make().get_language(), "zh_CN");
    write_file(file, R"({})");
    EXPECT_EQ(make().get_language(), "zh_CN");
}

TEST_F(ConfigFixture, DownloadFolderFallsBackWhenItCannotBeCreated)
{
    write_file(dir / "blocker", "a file, so nothing can be created below it");
    write_file(file, Json{{"download_dir", (dir / "blocker" / "sub").string()}}.dump());
    auto store = make();
    EXPECT_EQ(store.get_download_dir(), downloads);
    EXPECT_TRUE(fs::is_directory(downloads));
    EXPECT_EQ(Json::parse(read_file(file))["download_dir"], downloads.string());
}

TEST_F(ConfigFixture, DownloadFolderNamingAFileIsReturnedUnchanged)
{
    write_file(dir / "plain", "x");
    write_file(file, Json{{"download_dir", (dir / "plain").string()}}.dump());
    EXPECT_EQ(make().get_download_dir(), dir / "plain");
}

TEST_F(ConfigFixture, ExtraKeysAndNonAsciiSurviveSaves)
{
    write_file(file, R"({"extra": {"a": 1}, "language": "en_US"})");
    auto store = make();
    const std::string folder = (dir / "视频").string();
    store.set_multiple(Json{{"download_dir", folder}, {"language", "zh_CN"}});
    const std::string text = read_file(file);
    EXPECT_NE(text.find("视频"), std::string::npos);
    EXPECT_EQ(text.find("\\u"), std::string::npos);
    const auto saved = Json::parse(text);
    EXPECT_EQ(saved.begin().key(), "extra");
    EXPECT_EQ(saved["language"], "zh_CN");
    Json copy = store.get_all();
    copy["language"] = "changed";
    EXPECT_EQ(store.get("language"), "zh_CN");
}

TEST_F(ConfigFixture, FailedWriteLeavesThePreviousFileIntact)
{
    auto store = make();
    const std::string before = read_file(file);
    {
        const FileSizeLimit no_room(1);
        store.set("language", "zh_CN");
    }
    EXPECT_EQ(read_file(file), before);
    EXPECT_EQ(store.get_language(), "zh_CN"); // kept in memory for the rest of the run
    EXPECT_EQ(std::distance(fs::directory_iterator(config_dir), fs::directory_iterator()), 1); // no leftovers
}

TEST_F(ConfigFixture, UnrepresentableNumbersFallBackForTheirKeyAlone)
{
    const std::string folder = (dir / "mine").string();
    for (const std::string bad : {"1e999", "-1e999", "NaN", "Infinity", "-Infinity", "123456789e400"}) {
        write_file(file, "{\"download_dir\": " + Json(folder).dump() + ", \"concurrent_tasks\": " + bad +
                             ", \"max_retries\": 4, \"language\": \"en_US\", \"note\": \"NaN 1e999\"}");
        auto store = make();
        EXPECT_EQ(store.get_concurrent_tasks(), 1) << bad;
        EXPECT_EQ(store.get_max_retries(), 4) << bad;
        EXPECT_EQ(store.get_download_dir(), fs::path(folder)) << bad;
        EXPECT_EQ(store.get("note"), "NaN 1e999") << bad; // text is never touched
        store.set("concurrent_segments", 5);
        const Json saved = Json::parse(read_file(file));
        EXPECT_EQ(saved["download_dir"], folder) << bad;
        EXPECT_EQ(saved["language"], "en_US") << bad;
    }
    // Tiny numbers are representable (as 0) and never in the way.
    write_file(file, R"({"max_retries": 1e-999, "language": "en_US"})");
    EXPECT_EQ(make().get_language(), "en_US");
}

TEST_F(ConfigFixture, EmptyDownloadFolderNamesTheWorkingDirectory)
{
    write_file(file, R"({"download_dir": ""})");
    auto store = make();
    const fs::path dir_got = store.get_download_dir();
    EXPECT_FALSE(dir_got.empty());
    EXPECT_TRUE(fs::equivalent(dir_got, fs::current_path()));
    EXPECT_EQ(store.get("download_dir"), ""); // the setting itself stays as written
}
