// The real secret store when no session bus answers: the list is still written, the user is
// told once, and the password is written nowhere.
#include <gtest/gtest.h>

#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "tests/sites/ScriptedPrompt.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string canary = "canary-5c1e-d0a7-password";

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

TEST(UnreachableKeyring, SaveWritesTheListTellsOnceAndKeepsThePasswordNowhere)
{
    TempDir home;
    TempDir listDir;
    // A private home, and a session bus address whose socket does not exist.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        ::unsetenv(name);
    ::setenv("HOME", home.str().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.str().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-such-bus").string()).c_str(), 1);
    ::unsetenv("DISPLAY");

    KeychainSecretStore store;
    ScriptedPrompt prompt;
    const std::string listPath = (listDir / "upormiva.ini").string();
    CSiteArray array(store, prompt, listPath);
    array.AddSite(new CSiteInfo("one", "ftp.one", 21, 1, "user", canary, "/"));

    EXPECT_TRUE(array.SaveSites());

    EXPECT_TRUE(prompt.questions.empty());
    ASSERT_EQ(prompt.errors.size(), 1U);
    const std::string start = "The site passwords could not be stored in the secret store. Error: ";
    EXPECT_EQ(prompt.errors[0].substr(0, start.size()), start);
    EXPECT_GT(prompt.errors[0].size(), start.size()) << "the store's own error text follows";
    EXPECT_EQ(readFile(listPath).substr(0, 9), "[Site1]\r\n");

    CSiteArray loaded(store, prompt, listPath);
    loaded.LoadSites();
    ASSERT_EQ(loaded.GetSiteCount(), 1);
    EXPECT_EQ(loaded.GetSite(0)->m_strPassword, "");

    EXPECT_EQ(filesWithCanary(home.path()), std::vector<std::string>{});
    EXPECT_EQ(filesWithCanary(listDir.path()), std::vector<std::string>{});
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
