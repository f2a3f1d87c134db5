// The real secret store behind a session bus that never answers: every call ends, with an error.
#include <gtest/gtest.h>

#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "tests/sites/FakeSilentBus.h"
#include "tests/sites/ScriptedPrompt.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <string>

namespace {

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
