// The real secret store when no session bus answers: the list is still written, a new password
// is asked about and then written nowhere, and what the store held before is still there once
// the bus is back.
#include <gtest/gtest.h>

#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "tests/sites/ScriptedPrompt.h"
#include "tests/sites/SecretTool.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string canary = "canary-5c1e-d0a7-password";

// The bus of scripts/test-session, as the program found it at its start.
std::string sessionBus;

// Every file under folder that holds the canary.
std::vector<std::string> filesWithCanary(const fs::path& folder)
{
    std::vector<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_regular_file() && readFile(item.path()).find(canary) != std::string::npos)
            found.push_back(item.path().string());
    }
    return found;
}

class UnreachableKeyring : public testing::Test
{
protected:
    // A private home, and a session bus address whose socket does not exist.
    void SetUp() override
    {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            ::unsetenv(name);
        ::setenv("HOME", home.str().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.str().c_str(), 1);
        ::unsetenv("DISPLAY");
        busGone();
    }
    void TearDown() override { busBack(); }

    void busGone() { ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-such-bus").string()).c_str(), 1); }
    void busBack() { ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.c_str(), 1); }

    TempDir home;
    TempDir listDir;
    const std::string listPath = (listDir / "upormiva.ini").string();
    KeychainSecretStore store;
    ScriptedPrompt prompt;
};

TEST_F(UnreachableKeyring, ANewPasswordIsAskedAboutAndKeptNowhere)
{
    CSiteArray array(store, prompt, listPath);
    array.AddSite(new CSiteInfo("one", "ftp.one", 21, 1, "user", canary, "/"));

    EXPECT_TRUE(array.SaveSites()); // the prompt answers Cancel

    ASSERT_EQ(prompt.questions.size(), 1U);
    const std::string start = "The password of the site \"one\" could not be stored in the secret store. Error: ";
    const std::string end = "\n\nUnlock the keyring and choose Retry, or choose Cancel to save the site list without "
                            "this password.";
    EXPECT_EQ(prompt.questions[0].substr(0, start.size()), start);
    EXPECT_GT(prompt.questions[0].size(), start.size() + end.size()) << "the store's own error text follows";
    EXPECT_EQ(prompt.errors, std::vector<std::string>{"The site list was saved without the new password of the site \"one\"."});
    EXPECT_EQ(readFile(listPath).substr(0, 9), "[Site1]\r\n");

    CSiteArray loaded(store, prompt, listPath);
    loaded.LoadSites();
    ASSERT_EQ(loaded.GetSiteCount(), 1);
    EXPECT_EQ(loaded.GetSite(0)->m_strPassword, "");

    EXPECT_EQ(filesWithCanary(home.path()), std::vector<std::string>{});
    EXPECT_EQ(filesWithCanary(listDir.path()), std::vector<std::string>{});
}

TEST_F(UnreachableKeyring, StoredPasswordsOutliveALoadEditAndCloseWithoutIt)
{
    if (sessionBus.empty()) {
        if (runningUnderCi())
            FAIL() << "no D-Bus session: the tests run through scripts/test-session";
        GTEST_SKIP() << "No D-Bus session: run the tests through scripts/test-session.";
    }
    // Three sites whose passwords an earlier run stored. Written by another program, since this
    // one keeps its first connection to a bus for good and could not lose it again.
    std::string file;
    const std::vector<std::string> names = {"one", "two", "three"};
    busBack();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string section = "Site" + std::to_string(i + 1);
        file += "[" + section + "]\r\nName=" + names[i] + "\r\nServer=ftp." + names[i] + "\r\n";
        ASSERT_TRUE(storeWithSecretTool(KeychainSecretStore::serviceName(listPath), section, "earlier", "pw-" + names[i]));
    }
    writeFile(listPath, file);

    busGone();
    {
        CSiteArray array(store, prompt, listPath);
        array.LoadSites();
        ASSERT_EQ(array.GetSiteCount(), 3);
        const std::optional<std::string> unread = array.unreadPassword(*array.GetSite(1));
        ASSERT_TRUE(unread.has_value());
        EXPECT_FALSE(unread->empty()) << "the store's own error text";
        array.RemoveSite(0);
        array.GetSite(1)->m_strPath = "/moved";
        array.AddSite(new CSiteInfo("four", "ftp.four", 21, 1, "user", canary, "/"));
        ASSERT_TRUE(array.SaveSites());
        EXPECT_EQ(prompt.questions.size(), 1U) << "only the new password is asked about";
    }
    EXPECT_EQ(filesWithCanary(listDir.path()), std::vector<std::string>{});

    busBack();
    CSiteArray later(store, prompt, listPath);
    later.LoadSites();
    std::vector<std::pair<std::string, std::string>> passwords;
    for (int i = 0; i < later.GetSiteCount(); ++i)
        passwords.emplace_back(later.GetSite(i)->m_strName, later.GetSite(i)->m_strPassword);
    EXPECT_EQ(passwords, (std::vector<std::pair<std::string, std::string>>{
                             {"two", "pw-two"}, {"three", "pw-three"}, {"four", ""}}));
    EXPECT_EQ(later.GetSite(1)->m_strPath, "/moved");
    // Once saved with the store back, the entries are each site's own and the removed one's is gone.
    ASSERT_TRUE(later.SaveSites());
    std::string error;
    EXPECT_EQ(store.read(listPath, "Site1", error), "pw-two") << error;
    EXPECT_EQ(store.read(listPath, "Site2", error), "pw-three") << error;
    EXPECT_EQ(store.read(listPath, "Site3", error), "") << error;
    for (const char* entry : {"Site1", "Site2", "Site3"})
        store.remove(listPath, entry, error);
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        sessionBus = bus;
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
