// The real secret store: gnome-keyring in a private D-Bus session (scripts/test-session).
#include <gtest/gtest.h>

#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "tests/sites/BusWatch.h"
#include "tests/sites/ScriptedPrompt.h"
#include "tests/sites/SecretTool.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

class Keyring : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (bus == nullptr || *bus == '\0')
            GTEST_SKIP() << "No D-Bus session: run the tests through scripts/test-session, which starts one with a "
                            "throw-away gnome-keyring.";
    }

    void TearDown() override
    {
        std::string error;
        for (const char* name : {"Site1", "Site2", "Site3", "Site4", "Site5"})
            store.remove(listPath, name, error);
    }

    TempDir dir;
    std::string listPath = (dir / "upormiva.ini").string();
    KeychainSecretStore store;
    ScriptedPrompt prompt;
};

TEST_F(Keyring, WritesReadsBackReplacesAndRemoves)
{
    std::string error;
    const std::string secret = "pa ss\xc3\xbc\x01\xff=;\"";
    ASSERT_TRUE(store.write(listPath, "Site1", "a label", secret, error)) << error;
    EXPECT_EQ(store.read(listPath, "Site1", error), secret) << error;

    ASSERT_TRUE(store.write(listPath, "Site1", "a label", "second", error)) << error;
    EXPECT_EQ(store.read(listPath, "Site1", error), "second") << error;

    ASSERT_TRUE(store.remove(listPath, "Site1", error)) << error;
    EXPECT_EQ(store.read(listPath, "Site1", error), "") << "an absent entry reads as empty text: " << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(store.remove(listPath, "Site1", error)) << "removing an absent entry succeeds: " << error;
}

TEST_F(Keyring, EntriesOfAnotherListFileAreApart)
{
    TempDir other;
    const std::string otherPath = (other / "upormiva.ini").string();
    std::string error;
    ASSERT_TRUE(store.write(listPath, "Site1", "mine", "mine", error)) << error;
    ASSERT_TRUE(store.write(otherPath, "Site1", "theirs", "theirs", error)) << error;
    EXPECT_EQ(store.read(listPath, "Site1", error), "mine");
    EXPECT_EQ(store.read(otherPath, "Site1", error), "theirs");
    store.remove(otherPath, "Site1", error);
}

TEST_F(Keyring, SiteListKeepsItsPasswordsThere)
{
    {
        CSiteArray array(store, prompt, listPath);
        array.AddSite(new CSiteInfo("one", "ftp.one", 21, 1, "u1", "p1", "/"));
        array.AddSite(new CSiteInfo("two", "ftp.two", 21, 1, "u2", "p2", "/"));
        array.AddSite(new CSiteInfo("three", "ftp.three", 21, 1, "u3", "p3", "/"));
        ASSERT_TRUE(array.SaveSites());
    }
    EXPECT_EQ(readFile(listPath).find("p2"), std::string::npos);

    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    ASSERT_EQ(array.GetSiteCount(), 3);
    EXPECT_EQ(array.GetSite(2)->m_strPassword, "p3");

    array.RemoveSite(1);
    ASSERT_TRUE(array.SaveSites());
    std::string error;
    EXPECT_EQ(store.read(listPath, "Site2", error), "p3") << error;
    EXPECT_EQ(store.read(listPath, "Site3", error), "") << error;
    EXPECT_TRUE(prompt.errors.empty()) << prompt.errors.front();
}

TEST_F(Keyring, EntriesCarryTheirSitesLabelUnderTheKeyTheyAlwaysHad)
{
    // An entry as an earlier build stored it: named after the list alone.
    const std::string service = KeychainSecretStore::serviceName(listPath);
    ASSERT_TRUE(storeWithSecretTool(service, "Site1", service, "stored earlier"));
    writeFile(listPath, "[Site1]\r\nName=Family album\r\nServer=ftp.example.org\r\nUser=anna\r\n"
                        "[Site2]\r\nServer=ftp.two\r\nUser=bob\r\n");
    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    ASSERT_EQ(array.GetSiteCount(), 2);
    EXPECT_EQ(array.GetSite(0)->m_strPassword, "stored earlier") << "the same key finds it";

    array.GetSite(1)->m_strPassword = "typed";
    ASSERT_TRUE(array.SaveSites());

    EXPECT_EQ(labelsFromSecretTool(service, "Site1"), "upormiva: Family album (anna@ftp.example.org)\n")
        << "one item, relabelled";
    EXPECT_EQ(labelsFromSecretTool(service, "Site2"), "upormiva: ftp.two (bob@ftp.two)\n");
    std::string error;
    EXPECT_EQ(store.read(listPath, "Site1", error), "stored earlier") << error;
    EXPECT_EQ(store.read(listPath, "Site2", error), "typed") << error;
    EXPECT_TRUE(prompt.questions.empty() && prompt.errors.empty());
}

// A list copied elsewhere has no entries of its own yet: the real keyring finds the original's by
// the label that names the site, user and server, and the copy's first save stores it under the
// copy's own key while the original keeps its entry.
TEST_F(Keyring, ACopiedListFindsItsPasswordsByTheSitesLabel)
{
    // A site of its own: the other tests of this keyring, which may run at the same time, store
    // entries labelled after their sites too.
    const std::string section = "[Site1]\r\nName=Copied album\r\nServer=ftp.copied.example\r\nUser=carla\r\n";
    {
        writeFile(listPath, section);
        CSiteArray original(store, prompt, listPath);
        original.LoadSites();
        original.GetSite(0)->m_strPassword = "the original's";
        ASSERT_TRUE(original.SaveSites());
    }
    TempDir other;
    const std::string copyPath = (other / "copy.ini").string();
    writeFile(copyPath, section + "[Site2]\r\nServer=ftp.new\r\nUser=nobody\r\n");
    CSiteArray copy(store, prompt, copyPath);
    copy.LoadSites();
    ASSERT_EQ(copy.GetSiteCount(), 2);
    EXPECT_EQ(copy.GetSite(0)->m_strPassword, "the original's");
    EXPECT_FALSE(copy.passwordNotFound(*copy.GetSite(0)));
    EXPECT_EQ(copy.GetSite(1)->m_strPassword, "");
    EXPECT_TRUE(copy.passwordNotFound(*copy.GetSite(1))) << "nothing of that name, user and server anywhere";

    ASSERT_TRUE(copy.SaveSites());
    std::string error;
    EXPECT_EQ(store.read(copyPath, "Site1", error), "the original's") << error;
    EXPECT_EQ(store.read(listPath, "Site1", error), "the original's") << "the original keeps its entry: " << error;
    for (const char* name : {"Site1", "Site2"})
        store.remove(copyPath, name, error);
}

// The list's entries in one go, over the keyring's encrypted session: every byte of every password
// and its label, whatever its length against the cipher's 16-byte blocks.
TEST_F(Keyring, ReadsEveryEntryAtOnceOverAnEncryptedSession)
{
    const std::map<std::string, StoredSecret> written = {
        {"Site1", {"p1", "upormiva: one (u1@ftp.one)"}},
        {"Site2", {"pa ss\xc3\xbc\x01\xff=;\"\x00\x80"s, "upormiva: two (u2@ftp.two)"}}, // beyond ASCII, a NUL
        {"Site3", {"", "upormiva: three (u3@ftp.three)"}},
        {"Site4", {"twelve bytes", "upormiva: four (u4@ftp.four)"}}, // base64: one block exactly
        {"Site5", {std::string(300, '\xe9') + "end", "upormiva: five (u5@ftp.five)"}},
    };
    std::string error;
    for (const auto& [entry, stored] : written)
        ASSERT_TRUE(store.write(listPath, entry, stored.label, stored.secret, error)) << entry << ": " << error;
    // Another list's entry under the same name is not ours.
    TempDir other;
    const std::string otherPath = (other / "upormiva.ini").string();
    ASSERT_TRUE(store.write(otherPath, "Site1", "theirs", "theirs", error)) << error;

    const std::optional<std::map<std::string, StoredSecret>> read = store.readAll(listPath, error);
    ASSERT_TRUE(read.has_value()) << "the keyring takes the encrypted session: " << error;
    EXPECT_EQ(error, "");
    ASSERT_EQ(read->size(), written.size());
    for (const auto& [entry, stored] : written) {
        const auto held = read->find(entry);
        ASSERT_NE(held, read->end()) << entry;
        EXPECT_EQ(held->second.secret, stored.secret) << entry;
        EXPECT_EQ(held->second.label, stored.label) << entry;
    }
    store.remove(otherPath, "Site1", error);
}

// Watched on the bus: the bulk read opens the encrypted session, and neither it nor QtKeychain
// (libsecret) under a whole load of the list ever opens a plain one.
TEST_F(Keyring, NoSecretEverCrossesTheBusInTheClear)
{
    {
        CSiteArray array(store, prompt, listPath);
        array.AddSite(new CSiteInfo("one", "ftp.one", 21, 1, "u1", "p1", "/"));
        array.AddSite(new CSiteInfo("two", "ftp.two", 21, 1, "u2", "pa ss\xc3\xbc", "/"));
        ASSERT_TRUE(array.SaveSites());
    }
    BusWatch watch;
    ASSERT_TRUE(watch.start()) << "dbus-monitor (Debian's dbus) watches the session bus";
    std::string error;
    const auto read = store.readAll(listPath, error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->at("Site2").secret, "pa ss\xc3\xbc");
    EXPECT_EQ(watch.sessionsOpened(true), std::vector<std::string>{"dh-ietf1024-sha256-aes128-cbc-pkcs7"})
        << "the bulk read: one session, encrypted";

    CSiteArray array(store, prompt, listPath);
    array.LoadSites();
    ASSERT_EQ(array.GetSiteCount(), 2);
    EXPECT_EQ(array.GetSite(1)->m_strPassword, "pa ss\xc3\xbc");
    const std::vector<std::string> opened = watch.sessionsOpened(false);
    EXPECT_FALSE(opened.empty());
    for (const std::string& algorithm : opened)
        EXPECT_NE(algorithm, "plain") << "a session in the clear (of this or any program of the session)";
}

// The real keyring, counted: what a load and a save ask of it.
class CountedKeychain : public KeychainSecretStore
{
public:
    std::optional<std::string> read(const std::string& list, const std::string& entry, std::string& error) override
    {
        ++reads;
        return KeychainSecretStore::read(list, entry, error);
    }
    bool write(const std::string& list, const std::string& entry, const std::string& label, const std::string& secret,
               std::string& error) override
    {
        written.push_back(entry);
        return KeychainSecretStore::write(list, entry, label, secret, error);
    }
    bool remove(const std::string& list, const std::string& entry, std::string& error) override
    {
        removed.push_back(entry);
        return KeychainSecretStore::remove(list, entry, error);
    }
    std::optional<std::map<std::string, StoredSecret>> readAll(const std::string& list, std::string& error) override
    {
        ++readAlls;
        return KeychainSecretStore::readAll(list, error);
    }
    int reads = 0;
    int readAlls = 0;
    std::vector<std::string> written;
    std::vector<std::string> removed;
};

// A long list opens and closes in a few calls of the keyring: its entries are asked for at once,
// and a save writes only the entries whose password or label changed.
TEST_F(Keyring, ALoadAsksOnceAndASaveWritesOnlyWhatChanged)
{
    const std::string odd = "pa ss\xc3\xbc\x01\xff=;\"";
    {
        CSiteArray array(store, prompt, listPath);
        array.AddSite(new CSiteInfo("one", "ftp.one", 21, 1, "u1", "p1", "/"));
        array.AddSite(new CSiteInfo("two", "ftp.two", 21, 1, "u2", odd, "/"));
        array.AddSite(new CSiteInfo("three", "ftp.three", 21, 1, "u3", "p3", "/"));
        ASSERT_TRUE(array.SaveSites());
    }
    CountedKeychain counted;
    const auto load = [&](CSiteArray& array) {
        counted.reads = counted.readAlls = 0;
        counted.written.clear();
        counted.removed.clear();
        array.LoadSites();
    };
    {
        CSiteArray array(counted, prompt, listPath);
        load(array);
        ASSERT_EQ(array.GetSiteCount(), 3);
        EXPECT_EQ(array.GetSite(0)->m_strPassword, "p1");
        EXPECT_EQ(array.GetSite(1)->m_strPassword, odd) << "every byte, as one read gives it";
        EXPECT_EQ(array.GetSite(2)->m_strPassword, "p3");
        EXPECT_EQ(counted.readAlls, 1);
        EXPECT_EQ(counted.reads, 1) << "the first entry alone, which shows that the store answers";

        ASSERT_TRUE(array.SaveSites());
        EXPECT_TRUE(counted.written.empty()) << "nothing changed, nothing written: " << counted.written.front();

        array.GetSite(1)->m_strPassword = "new two";
        ASSERT_TRUE(array.SaveSites());
        EXPECT_EQ(counted.written, std::vector<std::string>{"Site2"});
        std::string error;
        EXPECT_EQ(store.read(listPath, "Site2", error), "new two") << error;
        EXPECT_EQ(store.read(listPath, "Site1", error), "p1") << error;
    }
    {
        // A new name is a new label: that entry alone is written again, the password unchanged.
        CSiteArray array(counted, prompt, listPath);
        load(array);
        array.GetSite(2)->m_strName = "three renamed";
        ASSERT_TRUE(array.SaveSites());
        EXPECT_EQ(counted.written, std::vector<std::string>{"Site3"});
        EXPECT_EQ(labelsFromSecretTool(KeychainSecretStore::serviceName(listPath), "Site3"),
                  "upormiva: three renamed (u3@ftp.three)\n");
    }
    {
        // The first site removed: the others move up into its entries, the last entry goes.
        CSiteArray array(counted, prompt, listPath);
        load(array);
        array.RemoveSite(0);
        ASSERT_TRUE(array.SaveSites());
        EXPECT_EQ(counted.written, (std::vector<std::string>{"Site1", "Site2"}));
        EXPECT_EQ(counted.removed, std::vector<std::string>{"Site3"});
        std::string error;
        EXPECT_EQ(store.read(listPath, "Site1", error), "new two") << error;
        EXPECT_EQ(store.read(listPath, "Site2", error), "p3") << error;
    }
    {
        CSiteArray array(counted, prompt, listPath);
        load(array);
        ASSERT_EQ(array.GetSiteCount(), 2);
        EXPECT_EQ(array.GetSite(1)->m_strPassword, "p3");
        ASSERT_TRUE(array.SaveSites());
        EXPECT_TRUE(counted.written.empty() && counted.removed.empty());
    }
    EXPECT_TRUE(prompt.questions.empty() && prompt.errors.empty());
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv); // QtKeychain runs its jobs on the application's event loop
    return RUN_ALL_TESTS();
}
