// The real secret store behind a session bus that never answers: every call ends, with an error.
#include <gtest/gtest.h>

#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "tests/sites/FakeSilentBus.h"
#include "tests/sites/ScriptedPrompt.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <map>
#include <optional>
#include <string>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

// The real store, its reads counted.
class CountedKeychain : public KeychainSecretStore
{
public:
    using KeychainSecretStore::KeychainSecretStore;
    std::optional<std::string> read(const std::string& list, const std::string& entry, std::string& error) override
    {
        ++reads;
        return KeychainSecretStore::read(list, entry, error);
    }
    std::optional<std::map<std::string, StoredSecret>> readAll(const std::string& list, std::string& error) override
    {
        ++readAlls;
        return KeychainSecretStore::readAll(list, error);
    }
    int reads = 0;
    int readAlls = 0;
};

// A store that does not answer is waited for once in a load: no further entry is asked for (each
// would wait out the same time), nothing asks for all of them, and every stored password shows
// as not loaded.
TEST(SilentKeyring, ALoadWaitsForTheStoreOnceAtMost)
{
    TempDir dir;
    FakeSilentBus bus((dir / "bus").string());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    CountedKeychain store(std::chrono::milliseconds(300));
    const std::string listPath = (dir / "upormiva.ini").string();
    writeFile(listPath, "[Site1]\r\nServer=ftp.one\r\nUser=u1\r\n[Site2]\r\nServer=ftp.two\r\nUser=u2\r\n");
    ScriptedPrompt prompt;
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    ASSERT_EQ(array.GetSiteCount(), 2);
    EXPECT_EQ(store.reads, 1);
    EXPECT_EQ(store.readAlls, 0);
    EXPECT_EQ(array.unreadPassword(*array.GetSite(0)), std::optional<std::string>("The secret store did not answer."));
    EXPECT_EQ(array.unreadPassword(*array.GetSite(1)), std::optional<std::string>("The secret store did not answer."));
}

// The bulk read waits no longer than any other call, and says why it gave up.
TEST(SilentKeyring, ABulkReadEndsAtTheTimeout)
{
    TempDir dir;
    FakeSilentBus bus((dir / "bus").string());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    KeychainSecretStore store(std::chrono::milliseconds(300));
    std::string error;
    EXPECT_EQ(store.readAll((dir / "upormiva.ini").string(), error), std::nullopt);
    EXPECT_EQ(error, "The secret store did not answer.") << "cancelled at the timeout, not failed at the bus's own";
}

TEST(SilentKeyring, CallsEndWithAnErrorAndTheListIsStillSaved)
{
    TempDir dir;
    FakeSilentBus bus((dir / "bus").string());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    KeychainSecretStore store(std::chrono::milliseconds(300));
    std::string error;
    const std::string listPath = (dir / "upormiva.ini").string();
    EXPECT_EQ(store.read(listPath, "Site1", error), std::nullopt);
    EXPECT_EQ(error, "The secret store did not answer.");
    EXPECT_FALSE(store.write(listPath, "Site1", "a label", "secret", error)) << "the first job still blocks the store";
    EXPECT_EQ(error, "The secret store did not answer.");

    ScriptedPrompt prompt;
    CSiteArray array(store, prompt, listPath);
    array.AddSite(new CSiteInfo("one", "ftp.one", 21, 1, "user", "secret", "/"));
    EXPECT_TRUE(array.SaveSites()); // the prompt answers Cancel
    EXPECT_EQ(prompt.questions, std::vector<std::string>{
                                    "The password of the site \"one\" could not be stored in the secret store. Error: "
                                    "The secret store did not answer.\n\nUnlock the keyring and choose Retry, or choose "
                                    "Cancel to save the site list without this password."});
    EXPECT_EQ(prompt.errors, std::vector<std::string>{"The site list was saved without the new password of the site \"one\"."});
    EXPECT_EQ(readFile(listPath).substr(0, 9), "[Site1]\r\n");
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
