// The real secret store against a Secret Service that offers no encrypted session.
#include <gtest/gtest.h>

#include "sites/KeychainSecretStore.h"
#include "tests/sites/FakePlainSecretService.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// libsecret falls back to a plain session where the encrypted one is refused; the bulk read then
// asks for no secret at all (nor searches), leaves the entries to the reads one by one and says
// why, once.
TEST(PlainSessionKeyring, TheBulkReadTakesNoSecretOverAPlainSession)
{
    FakePlainSecretService service;
    ASSERT_NE(service.address(), "") << "dbus-daemon (Debian's dbus) runs the service's bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", service.address().c_str(), 1);
    TempDir dir;
    const std::string listPath = (dir / "upormiva.ini").string();
    KeychainSecretStore store(std::chrono::seconds(10));

    testing::internal::CaptureStderr();
    std::string error;
    EXPECT_EQ(store.readAll(listPath, error), std::nullopt);
    EXPECT_EQ(error, "") << "no failure of the store: the entries are read one by one";
    EXPECT_EQ(store.readAll(listPath, error), std::nullopt);
    const std::string said = testing::internal::GetCapturedStderr();

    const std::string encrypted = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
    EXPECT_EQ(service.sessionsAsked(), (std::vector<std::string>{encrypted, "plain", encrypted, "plain"}))
        << "each read asks for the encrypted session first, then takes libsecret's fallback";
    EXPECT_EQ(service.searchesAndSecretsAsked(), 0);
    EXPECT_EQ(said, "The secret store offers no encrypted session: the passwords are read one by one.\n")
        << "said once, not at each read";
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
