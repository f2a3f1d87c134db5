#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/FileZillaSites.h"
#include "sites/MemorySecretStore.h"
#include "sites/SiteImport.h"
#include "tests/sites/ScriptedPrompt.h"

namespace {

// A Site Manager file as FileZilla 3 writes it: servers at the top and in nested folders.
const std::string kSiteManager = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<FileZilla3 version="3.63.1" platform="windows">
    <Servers>
        <Server>
            <Host>ftp.family.example</Host>
            <Port>21</Port>
            <Protocol>0</Protocol>
            <Type>0</Type>
            <User>anna</User>
            <Pass encoding="base64">czNjcmV0IHc6dGg9Jg==</Pass>
            <Logontype>1</Logontype>
            <PasvMode>MODE_DEFAULT</PasvMode>
            <Name>Family album</Name>
            <RemoteDir>1 0 3 www 5 album</RemoteDir>
        </Server>
        <Folder expanded="1">Clients
            <Server>
                <Host>sftp.club.example</Host>
                <Port>2222</Port>
                <Protocol>1</Protocol>
                <User>club</User>
                <Pass encoding="crypt" pubkey="AAAA">kept-under-master-password</Pass>
                <Logontype>1</Logontype>
                <Name>Club</Name>
                <RemoteDir></RemoteDir>
            </Server>
            <Folder expanded="0">Shops
                <Server>
                    <Host>ftps.shop.example</Host>
                    <Port>990</Port>
                    <Protocol>3</Protocol>
                    <User>shop</User>
                    <PasvMode>MODE_ACTIVE</PasvMode>
                    <Name>Shop</Name>
                    <RemoteDir>1 0 6 htdocs</RemoteDir>
                </Server>
                <Server>
                    <Host>ftpes.shop.example</Host>
                    <Protocol>4</Protocol>
                    <Logontype>0</Logontype>
                    <Name>Mirror</Name>
                </Server>
                <Server><Host>web.example</Host><Protocol>5</Protocol><Name>Storage</Name></Server>
                <Server><Protocol>6</Protocol><Name>Nowhere</Name></Server>
                <Server><Host>plain.example</Host><Protocol>6</Protocol><User>old</User></Server>
            </Folder>
        </Folder>
    </Servers>
</FileZilla3>
)";

struct Expected
{
    std::string name, server;
    int port;
    std::string protocol, encryption, user, password, path;
    int passive;
};

} // namespace

// Every FTP and SFTP server becomes a site with what FileZilla knows of it; the rest, and a
// password under FileZilla's master password, is named with the reason.
TEST(FileZillaSites, ServersInNestedFoldersBecomeSites)
{
    const FileZillaSites read = readFileZillaSites(kSiteManager);
    EXPECT_EQ(read.error, "");
    const std::vector<Expected> expected = {
        {"Family album", "ftp.family.example", 21, "ftp", "explicit-if-available", "anna", "s3cret w:th=&", "/www/album", 1},
        {"Club", "sftp.club.example", 2222, "sftp", "none", "club", "", "/", 1},
        {"Shop", "ftps.shop.example", 990, "ftp", "implicit", "shop", "", "/htdocs", 0},
        {"Mirror", "ftpes.shop.example", 21, "ftp", "explicit", "anonymous", "", "/", 1},
        {"plain.example", "plain.example", 21, "ftp", "none", "old", "", "/", 1},
    };
    ASSERT_EQ(read.sites.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const CSiteInfo& site = *read.sites[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(site.m_strName, e.name);
        EXPECT_EQ(site.m_strServer, e.server);
        EXPECT_EQ(site.m_nPort, e.port);
        EXPECT_EQ(site.m_protocol, e.protocol);
        EXPECT_EQ(site.m_encryption, e.encryption);
        EXPECT_EQ(site.m_strUser, e.user);
        EXPECT_EQ(site.m_strPassword, e.password);
        EXPECT_EQ(site.m_strPath, e.path);
        EXPECT_EQ(site.m_bPassive, e.passive);
    }
    EXPECT_EQ(read.notes,
              (std::vector<std::string>{
                  "\"Club\": its password is kept under FileZilla's master password and is not read: enter it with Edit",
                  "\"Storage\": passed over: its protocol (5 in FileZilla) is neither FTP nor SFTP",
                  "\"Nowhere\": passed over: it names no server"}));
}

TEST(FileZillaSites, AFileOfAnotherKindIsNoSiteManagerFile)
{
    struct Case
    {
        const char* label;
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", "", "it is not a FileZilla Site Manager file (sitemanager.xml)"},
        {"another XML file", "<?xml version=\"1.0\"?><configuration/>", "it is not a FileZilla Site Manager file (sitemanager.xml)"},
        {"a site list", "[Site1]\nServer=s\n", "it is not a FileZilla Site Manager file (sitemanager.xml)"},
        {"cut short", "<FileZilla3><Servers><Server><Host>a", "it cannot be read as XML: Premature end of document."},
        {"no servers", "<FileZilla3><Servers/></FileZilla3>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const FileZillaSites read = readFileZillaSites(c.bytes);
        EXPECT_EQ(read.error, c.error);
        EXPECT_TRUE(read.sites.empty());
    }
}

TEST(FileZillaSites, RemoteFoldersAreReadInFileZillasForm)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1 0 3 www 5 album", "/www/album"},
        {"1 0", "/"},
        {"1 0 9 my folder", "/my folder"},   // a part may hold a blank: its length says where it ends
        {"1 0 4 a bc", "/a bc"},
        {"1 0 2 ..", ""},                    // no part may climb out
        {"1 0 3 a/b", ""},
        {"1 0 9 short", ""},                 // longer than what follows
        {"8 3 C:\\ 4 data", ""},             // a prefix (a drive) is no folder of a web host
        {"", ""},
        {"x", ""},
    };
    for (const auto& [encoded, path] : cases) {
        SCOPED_TRACE(encoded);
        EXPECT_EQ(fileZillaRemoteDir(encoded), path);
    }
}

// Imported sites join the end of the list; one the list has (same server, port, user and path)
// is not added twice, and a name the list has gets a distinct one.
TEST(SiteImport, AddsWhatTheListLacksUnderNamesOfTheirOwn)
{
    MemorySecretStore store;
    ScriptedPrompt prompt;
    CSiteArray list(store, prompt, "/nonexistent/upormiva.ini");
    list.AddSite(new CSiteInfo("Family album", "ftp.family.example", 21, 1, "anna", "", "/www/album"));
    list.AddSite(new CSiteInfo("Shop", "other.example", 21, 1, "x", "", "/"));
    list.AddSite(new CSiteInfo("Shop (2)", "other.example", 21, 1, "y", "", "/"));

    FileZillaSites read = readFileZillaSites(kSiteManager);
    const std::vector<std::string> lines = addImportedSites(list, std::move(read.sites));

    EXPECT_EQ(lines, (std::vector<std::string>{
                         "\"Family album\": the list has it already, as \"Family album\": not added again",
                         "\"Club\": added (sftp://sftp.club.example:2222/)",
                         "\"Shop\": the list has a site of that name: added as \"Shop (3)\" (ftp://ftps.shop.example:990/htdocs)",
                         "\"Mirror\": added (ftp://ftpes.shop.example:21/)",
                         "\"plain.example\": added (ftp://plain.example:21/)"}));
    ASSERT_EQ(list.GetSiteCount(), 7);
    EXPECT_EQ(list.GetSite(3)->m_strName, "Club");
    EXPECT_EQ(list.GetSite(4)->m_strName, "Shop (3)");
    EXPECT_EQ(list.GetSite(4)->m_strServer, "ftps.shop.example");
}
