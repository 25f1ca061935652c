#include "app/protocol_registration.h"
#include "browser_integration/host_installer.h"
#include "browser_integration/host_manifest.h"
#include "browser_integration/host_status.h"
#include "browser_integration/registry_reader.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace larkspan;

namespace {

// The registry as a map: what the installer writes, the status reads back.
class FakeRegistry : public RegistryWriter, public RegistryReader {
public:
    void set_string(const RegistryValue& value) override
    {
        if (refuse) {
            throw std::runtime_error("access denied");
        }
        values[{RegistryHive::CurrentUser, value.key, value.value_name}] = value.data;
    }
    std::optional<std::string> default_value(RegistryHive hive, const std::string& key) const override
    {
        const auto it = values.find({hive, key, ""});
        return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool refuse = false;
    std::map<std::tuple<RegistryHive, std::string, std::string>, std::string> values;
};

class HostInstaller : public ::testing::Test {
protected:
    HostInstaller()
    {
        test::write_file(program_dir / "larkspan-host", "#!/bin/sh\n");
        system.os = OsKind::Other;
        system.home = home.path();
        system.env = [this](const std::string& name) -> std::optional<std::string> {
            const auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        system.host_program = program_dir / "larkspan-host";
    }

    std::vector<HostSetup> setups(const RegistryReader* registry = nullptr) const
    {
        std::vector<HostSetup> out;
        for (const BrowserSetup& setup : host_setup_status(system, registry)) {
            out.push_back(setup.setup);
        }
        return out;
    }

    test::TempDir home{"larkspan-home"};
    test::TempDir programs{"larkspan-programs"};
    fs::path program_dir = programs.path() / "bin";
    std::map<std::string, std::string> env;
    IntegrationSystem system;
};

const std::vector<HostSetup> ALL_FOR_USER(5, HostSetup::ForUser);
const std::vector<HostSetup> NONE_SET_UP(5, HostSetup::NotSetUp);

} // namespace

TEST_F(HostInstaller, WritesEveryPerUserManifestAndReadsItBack)
{
    EXPECT_EQ(setups(), NONE_SET_UP);
    ASSERT_TRUE(install_for_user(system, nullptr).ok());

    const fs::path config = home.path() / ".config";
    const std::string host = system.host_program.string();
    for (const char* dir : {"chromium", "google-chrome", "microsoft-edge", "BraveSoftware/Brave-Browser"}) {
        EXPECT_EQ(test::read_file(config / dir / "NativeMessagingHosts" / "io.larkspan.larkspan.json"),
                  host_manifest_json(ManifestKind::Chromium, host))
            << dir;
    }
    EXPECT_EQ(test::read_file(home.path() / ".mozilla/native-messaging-hosts/io.larkspan.larkspan.json"),
              host_manifest_json(ManifestKind::Firefox, host));
    EXPECT_EQ(setups(), ALL_FOR_USER);
    const auto status = host_setup_status(system, nullptr);
    EXPECT_EQ(status[0].manifest, config / "chromium/NativeMessagingHosts/io.larkspan.larkspan.json");
    EXPECT_EQ(status[0].host_program, system.host_program);

    // Again: the same files, and no partial file left beside them.
    ASSERT_TRUE(install_for_user(system, nullptr).ok());
    EXPECT_EQ(setups(), ALL_FOR_USER);
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        files += entry.is_regular_file() ? 1 : 0;
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
    EXPECT_EQ(files, 5u);
}

TEST_F(HostInstaller, FollowsXdgConfigHome)
{
    env["XDG_CONFIG_HOME"] = (home.path() / "xdg").string();
    ASSERT_TRUE(install_for_user(system, nullptr).ok());
    EXPECT_TRUE(fs::exists(home.path() / "xdg/google-chrome/NativeMessagingHosts/io.larkspan.larkspan.json"));
    EXPECT_FALSE(fs::exists(home.path() / ".config"));
    EXPECT_EQ(setups(), ALL_FOR_USER);
}

TEST_F(HostInstaller, RefusesWithoutTheHostProgramAndWritesNothing)
{
    fs::remove(system.host_program);
    const InstallOutcome outcome = install_for_user(system, nullptr);
    EXPECT_EQ(outcome.problem, InstallProblem::HostProgramMissing);
    EXPECT_EQ(outcome.path, system.host_program);
    EXPECT_TRUE(fs::is_empty(home.path()));
}

TEST_F(HostInstaller, NamesTheFolderItCannotWrite)
{
    // A file where the Chromium folder would go.
    test::write_file(home.path() / ".config/chromium", "");
    const InstallOutcome outcome = install_for_user(system, nullptr);
    EXPECT_EQ(outcome.problem, InstallProblem::WriteFailed);
    EXPECT_EQ(outcome.path, home.path() / ".config/chromium/NativeMessagingHosts/io.larkspan.larkspan.json");
    EXPECT_FALSE(outcome.detail.empty());
}

TEST_F(HostInstaller, MissingHostAndForeignManifestsAsTheBrowserSeesThem)
{
    ASSERT_TRUE(install_for_user(system, nullptr).ok());
    // Another program's manifest under our name is what the browser reads first.
    test::write_file(home.path() / ".config/microsoft-edge/NativeMessagingHosts/io.larkspan.larkspan.json",
                     R"({"name": "io.larkspan.larkspan", "path": "/x", "type": "stdio", "allowed_origins": []})");
    fs::remove(system.host_program);
    EXPECT_EQ(setups(),
              (std::vector<HostSetup>{HostSetup::HostProgramMissing, HostSetup::HostProgramMissing, HostSetup::NotSetUp,
                                      HostSetup::HostProgramMissing, HostSetup::HostProgramMissing}));
}

TEST_F(HostInstaller, OnWindowsWritesTheFilesAndTheRegistryKeys)
{
    system.os = OsKind::Windows;
    env["LOCALAPPDATA"] = (home.path() / "AppData/Local").string();
    FakeRegistry registry;
    EXPECT_EQ(setups(&registry), NONE_SET_UP);
    ASSERT_TRUE(install_for_user(system, &registry).ok());

    const fs::path ours = home.path() / "AppData/Local/io.larkspan.larkspan/NativeMessagingHosts";
    const std::string chromium = (ours / "chromium/io.larkspan.larkspan.json").string();
    const std::string firefox = (ours / "firefox/io.larkspan.larkspan.json").string();
    using Key = std::tuple<RegistryHive, std::string, std::string>;
    const auto key = [](const std::string& vendor) {
        return Key{RegistryHive::CurrentUser, "Software\\" + vendor + "\\NativeMessagingHosts\\io.larkspan.larkspan",
                   ""};
    };
    EXPECT_EQ(registry.values, (std::map<Key, std::string>{{key("Chromium"), chromium},
                                                           {key("Google\\Chrome"), chromium},
                                                           {key("Microsoft\\Edge"), chromium},
                                                           {key("BraveSoftware\\Brave-Browser"), chromium},
                                                           {key("Mozilla"), firefox}}));
    EXPECT_EQ(test::read_file(chromium), host_manifest_json(ManifestKind::Chromium, system.host_program.string()));
    EXPECT_EQ(test::read_file(firefox), host_manifest_json(ManifestKind::Firefox, system.host_program.string()));
    EXPECT_EQ(setups(&registry), ALL_FOR_USER);

    // A machine-wide key counts for all users when this user has none.
    FakeRegistry machine;
    machine.values[{RegistryHive::LocalMachine, std::get<1>(key("Mozilla")), ""}] = firefox;
    EXPECT_EQ(setups(&machine), (std::vector<HostSetup>{HostSetup::NotSetUp, HostSetup::NotSetUp, HostSetup::NotSetUp,
                                                        HostSetup::NotSetUp, HostSetup::ForAllUsers}));
}

TEST_F(HostInstaller, OnWindowsReportsARefusedRegistryAndAMissingFolder)
{
    system.os = OsKind::Windows;
    FakeRegistry registry;
    EXPECT_EQ(install_for_user(system, &registry).problem, InstallProblem::NoPlace);

    env["LOCALAPPDATA"] = (home.path() / "AppData/Local").string();
    registry.refuse = true;
    const InstallOutcome outcome = install_for_user(system, &registry);
    EXPECT_EQ(outcome.problem, InstallProblem::WriteFailed);
    EXPECT_EQ(outcome.path, "Software\\Chromium\\NativeMessagingHosts\\io.larkspan.larkspan");
    EXPECT_EQ(outcome.detail, "access denied");
    EXPECT_EQ(install_for_user(system, nullptr).problem, InstallProblem::WriteFailed);
}
