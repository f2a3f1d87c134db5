/*
 * Runs the command line program as a child process to build and change a site list, then checks
 * its output, its exit status, the list file and the secret store against each other. Each test
 * starts with no list, and the first command that writes one creates it. Later commands in a test
 * depend on what earlier ones left behind, so their order matters. The passwords are read back
 * from the store under the list's path and the section name, such as Site1. Real FTP, FTPS and
 * SFTP servers show that the written entries work.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QCoreApplication>

#include "sites/KeychainSecretStore.h"
#include "tests/cli/ChildProcess.h"
#include "tests/cli/Terminal.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/FtpServer.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// The command line setting up a fleet: import, add, edit, remove and trust, each followed by
// the commands that use what they wrote against the real servers, with the passwords in the
// real secret store.
class SiteListCommandsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Builds the release that the program is pointed at through UPORMIVA_RELEASE_URL; the
        // versions it is compared with in the tests are all older.
        const int made = runProgram({{"/usr/bin/python3", std::string(UPORMIVA_SOURCE_DIR) + "/demo/make_samples.py",
                                      "release", (m_release.root() / "ormiva").string()},
                                     {}, {}, m_dir / "make"});
        ASSERT_EQ(made, 0);
    }

    struct Run
    {
        // The program's exit status: in these tests 0 is success, 1 a command that failed and 2 a
        // command line that was refused.
        int status;
        std::string out;
        std::string err;
    };

    // The command-line program on the list; input: its standard input, when given.
    Run run(std::vector<std::string> args, const std::optional<std::string>& input = std::nullopt)
    {
        ChildProcess::Options options;
        options.argv = {UPORMIVA_CLI_BINARY, "--sites", list().string()};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.environment["UPORMIVA_RELEASE_URL"] = m_release.url("/ormiva");
        options.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
        options.outputDir = m_dir / ("run" + std::to_string(++m_runs));
        // Closes the input file when run returns. It is declared before the child, so the file
        // stays open for as long as the child object exists; with no input the pointer is null and
        // fclose is not called.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(nullptr, std::fclose);
        if (input) {
            writeFile(m_dir / "input", *input);
            in.reset(std::fopen((m_dir / "input").c_str(), "rb"));
            options.in = in.get();
        }
        ChildProcess child(options);
        // Waits first, so that the output read on the next line is complete.
        const int status = child.wait();
        return {status, child.out(), child.err()};
    }

    // Also the key under which the store files the passwords, so stored must be given the same
    // path the program was.
    fs::path list() const { return m_dir / "sites.ini"; }

    // What the secret store holds for the list's entry ("Site2").
    std::optional<std::string> stored(const std::string& entry) const
    {
        // QCoreApplication keeps references to argc and argv, so both are locals that outlive it.
        // The name is an array because argv needs writable characters.
        int argc = 1;
        char name[] = "cli_program_test";
        char* argv[] = {name, nullptr};
        // Made anew for each call and gone at its end, since Qt allows one application object at a
        // time.
        QCoreApplication application(argc, argv);
        KeychainSecretStore store;
        std::string error;
        // The error text is dropped. Callers that expect no password compare value_or(""), which
        // accepts a missing entry and an empty one alike.
        return store.read(list().string(), entry, error);
    }

    TempDir m_dir;
    HttpServer m_release;
    FtpServer m_ftp;
    int m_runs = 0;
};

// A path as FileZilla's RemoteDir holds it: "/srv/album" as "1 0 3 srv 5 album".
std::string remoteDir(const std::string& path)
{
    std::string encoded = "1 0";
    for (const fs::path& part : fs::path(path)) {
        // Skips the root and the empty last part that a trailing slash gives, so "/" stays "1 0"
        // and "/plain" becomes "1 0 5 plain". The length stands before each part, which lets a
        // name contain spaces.
        if (part != "/" && !part.empty())
            encoded += " " + std::to_string(part.string().size()) + " " + part.string();
    }
    return encoded;
}

// One site entry of a FileZilla export. passElement is the whole Pass element or nothing, so a
// caller can give a readable password, one under a master password, or none. The values go in as
// they stand and must already be valid XML text.
std::string server(const std::string& name, int protocol, int port, const std::string& user,
                   const std::string& passElement, const std::string& path)
{
    return "<Server><Host>127.0.0.1</Host><Port>" + std::to_string(port) + "</Port><Protocol>"
        + std::to_string(protocol) + "</Protocol><Type>0</Type><User>" + user + "</User>" + passElement
        + "<Logontype>1</Logontype><PasvMode>MODE_DEFAULT</PasvMode><Name>" + name + "</Name><RemoteDir>"
        + remoteDir(path) + "</RemoteDir></Server>\n";
}

std::string base64Pass(const std::string& password)
{
    return "<Pass encoding=\"base64\">" + QByteArray::fromStdString(password).toBase64().toStdString() + "</Pass>";
}

// Follows one import all the way: the sites are read from the XML, their passwords go to the
// store, the two servers with keys are trusted, and a status run then reaches them.
TEST_F(SiteListCommandsTest, ImportedSitesReachTheirServersOnceTrusted)
{
    std::string skipReason;
    const auto ftps = VsftpdPeer::start(skipReason, {ConnectSettings::Encryption::Explicit, nullptr});
    // Started only if the first server came up, so skipReason still holds the reason of the one
    // that failed.
    const auto sftp = ftps ? SshdPeer::start(skipReason) : nullptr;
    if (!ftps || !sftp)
        GTEST_SKIP() << skipReason;
    // Each site gets a version of its own, so the status lines at the end show that every name
    // reached its own server and folder.
    writeFile(m_ftp.home() / "plain" / "version.txt", "2.1.50");
    ftps->put("secure/version.txt", "2.1.51");
    sftp->put("files/version.txt", "2.1.52");
    // Sites stand at the top level, in a folder and in a folder within that, so the import has to
    // walk the whole tree. Protocols 6 and 4 must come in as ftp and 1 as sftp, while 5 has to be
    // passed over without failing the import.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FileZilla3 version=\"3.66.5\">\n<Servers>\n"
        + server("Plain", 6, m_ftp.port(), m_ftp.user(), base64Pass(m_ftp.password()), "/plain")
        + "<Folder expanded=\"1\">Clients\n<Folder>Deep\n"
        + server("Secure FTP", 4, ftps->port(), ftps->user(), base64Pass(ftps->password()), ftps->remoteHome() + "/secure")
        + "</Folder>\n"
        + server("Secure files", 1, sftp->port(), sftp->user(), base64Pass(sftp->password()), sftp->remoteHome() + "/files")
        + server("Locked", 6, m_ftp.port(), "someone", "<Pass encoding=\"crypt\">AAAA</Pass>", "/locked")
        + server("Cloud", 5, 443, "someone", "", "/")
        + "</Folder>\n</Servers>\n</FileZilla3>\n";
    writeFile(m_dir / "sitemanager.xml", xml);

    const Run imported = run({"import", (m_dir / "sitemanager.xml").string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    for (const char* line :
         {"\"Locked\": its password is kept under FileZilla's master password and is not read: enter it with Edit\n",
          "\"Cloud\": passed over: its protocol (5 in FileZilla) is neither FTP nor SFTP\n",
          "\"Plain\": added (ftp://127.0.0.1:", "\"Secure FTP\": added (ftp://127.0.0.1:",
          "\"Secure files\": added (sftp://127.0.0.1:", "\"Locked\": added (ftp://127.0.0.1:"})
        EXPECT_NE(imported.out.find(line), std::string::npos) << line << " in " << imported.out;
    const std::string written = readFile(list());
    // The passwords belong in the store alone; not even an empty Password key may appear in the
    // list.
    EXPECT_EQ(written.find("Password"), std::string::npos) << written;
    // Masked and compared for equality, so an extra permission for group or others fails as surely
    // as a missing one for the owner.
    EXPECT_EQ(fs::status(list()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // Checks the keys in their order with CR LF ends, and that FileZilla's protocol 4 was written
    // as Encryption=explicit.
    EXPECT_NE(written.find("Name=Secure FTP\r\nServer=127.0.0.1\r\nPort=" + std::to_string(ftps->port())
                           + "\r\nPassive=1\r\nUser=" + ftps->user() + "\r\nPath=" + ftps->remoteHome()
                           + "/secure\r\nEncryption=explicit\r\n"),
              std::string::npos)
        << written;
    // Sections are numbered in the order the sites were added, whatever folder they came from. The
    // site that was passed over takes no number.
    EXPECT_EQ(stored("Site1"), m_ftp.password());
    EXPECT_EQ(stored("Site2"), ftps->password());
    EXPECT_EQ(stored("Site3"), sftp->password());
    EXPECT_EQ(stored("Site4").value_or(""), "") << "a password under FileZilla's master password is not read";

    // The same file again adds nothing and leaves the list as it is.
    const Run again = run({"import", (m_dir / "sitemanager.xml").string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("\"Secure files\": the list has it already, as \"Secure files\": not added again"),
              std::string::npos)
        << again.out;
    // Byte for byte the same, so neither a second copy of a site nor a rewritten line would go
    // unnoticed.
    EXPECT_EQ(readFile(list()), written);

    // A script trusts a key it was given, and only that key.
    struct Trust
    {
        const char* site;
        // The list's key that trust must write: TlsPin for FTP over TLS, HostKey for SFTP.
        std::string key;
        // Taken from the running server itself, so the test does not depend on a fixed certificate
        // or key.
        std::string right;
        std::string wrong;
    };
    for (const Trust& t : {Trust{"Secure FTP", "TlsPin", ftps->certificate()->pin(),
                                 "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="},
                           Trust{"Secure files", "HostKey", sftp->hostKeyFingerprint(), otherHostKeyFingerprint()}}) {
        SCOPED_TRACE(t.site);
        // Read again for each site, because the pass before has already added a line to the list.
        const std::string before = readFile(list());
        // The wrong value comes first, while nothing is trusted yet; a refusal must name both
        // fingerprints and write nothing.
        const Run refused = run({"trust", "--fingerprint", t.wrong, t.site});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("nothing was trusted: the server shows " + t.right + ", not " + t.wrong),
                  std::string::npos)
            << refused.err;
        EXPECT_EQ(readFile(list()), before);
        // Uses the form with an equals sign, where the calls around it give the value as a
        // separate argument, so both spellings are covered.
        const Run trusted = run({"trust", "--fingerprint=" + t.right, t.site});
        EXPECT_EQ(trusted.status, 0) << trusted.err;
        EXPECT_NE(readFile(list()).find(t.key + "=" + t.right + "\r\n"), std::string::npos);
        EXPECT_EQ(run({"trust", "--fingerprint", t.right, t.site}).status, 0) << "trusted already";
    }

    const Run status = run({"status", "--all"});
    EXPECT_EQ(status.status, 1) << "Locked has no password: " << status.out;
    // Tab-separated: the site, its installed version, the release's version and the verdict. One
    // failing site sets the exit status to 1 but must not keep the others from being reported.
    for (const char* line : {"Plain\t2.1.50\t2.1.57\tneeds update\n", "Secure FTP\t2.1.51\t2.1.57\tneeds update\n",
                                    "Secure files\t2.1.52\t2.1.57\tneeds update\n"})
        EXPECT_NE(status.out.find(line), std::string::npos) << line << " in " << status.out;
}

// A single list goes through add, refused commands, edit and remove. The steps build on each
// other: the refusals are compared with the section that add wrote, and the removal needs the
// wrong password left by the last edit.
TEST_F(SiteListCommandsTest, AddEditAndRemoveWriteTheListAndTheStore)
{
    // Two folders with different versions, so the version that verify prints tells which path the
    // list really holds.
    writeFile(m_ftp.home() / "album" / "version.txt", "2.1.50");
    writeFile(m_ftp.home() / "other" / "version.txt", "2.1.53");
    const std::string port = std::to_string(m_ftp.port());
    const Run added = run({"add", "Album", "--server", "127.0.0.1", "--port", port, "--user", m_ftp.user(), "--path",
                           "/album", "--password-stdin"},
                          m_ftp.password() + "\n");
    ASSERT_EQ(added.status, 0) << added.err;
    EXPECT_EQ(added.out, "\"Album\": added (ftp://127.0.0.1:" + port + "/album)\n");
    // The whole file as add must write it. Passive=1 and Encryption=explicit-if-available were not
    // on the command line, so they are the defaults for an FTP site.
    const std::string section = "[Site1]\r\nName=Album\r\nServer=127.0.0.1\r\nPort=" + port + "\r\nPassive=1\r\nUser="
        + m_ftp.user() + "\r\nPath=/album\r\nEncryption=explicit-if-available\r\n\r\n";
    EXPECT_EQ(readFile(list()), section);
    EXPECT_EQ(fs::status(list()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The input ended in a newline that must not become part of the password.
    EXPECT_EQ(stored("Site1"), m_ftp.password());
    // Logs in with what add stored, since neither the command nor the list carries a password.
    EXPECT_EQ(run({"verify", "Album"}).out, "Verification succeeded. Ormiva version is 2.1.50\n");

    // What is refused leaves the list as it was.
    struct Refused
    {
        const char* what;
        std::vector<std::string> args;
        // 2 where the command line is at fault or names a site the list lacks, 1 where a valid
        // command fails because the name is taken.
        int status;
        std::string err;
    };
    // Each row has one fault, so the expected text can only come from the check it is meant for.
    // 65536 is the first number above the highest port, 65535.
    const std::vector<Refused> refusals = {
        {"a password as an argument", {"add", "Other", "--server", "h", "--password", "x"}, 2, "unknown option '--password'"},
        {"add without a server", {"add", "Other"}, 2, "add needs --server HOST"},
        {"a port out of range", {"add", "Other", "--server", "h", "--port", "65536"}, 2, "--port needs a number"},
        {"an unknown protocol", {"edit", "Album", "--protocol", "scp"}, 2, "--protocol needs ftp or sftp"},
        {"an unknown encryption", {"edit", "Album", "--encryption", "tls"}, 2, "--encryption needs none"},
        {"a name taken", {"add", "Album", "--server", "h"}, 1, "the list has a site named 'Album' already"},
        {"no such site to edit", {"edit", "Nothing", "--path", "/"}, 2, "no site named 'Nothing'"},
        {"no such site to remove", {"remove", "Nothing"}, 2, "no site named 'Nothing'"},
        {"a site option elsewhere", {"verify", "Album", "--path", "/"}, 2, "--path belongs to the add and edit commands"},
        {"a fingerprint elsewhere", {"verify", "--fingerprint", "SHA256:x", "Album"}, 2, "--fingerprint belongs to the trust command"},
    };
    for (const Refused& r : refusals) {
        SCOPED_TRACE(r.what);
        const Run refused = run(r.args);
        EXPECT_EQ(refused.status, r.status);
        EXPECT_NE(refused.err.find(r.err), std::string::npos) << refused.err;
        // Checked after every refusal, so a row that did write shows up under its own label.
        EXPECT_EQ(readFile(list()), section);
    }

    const Run edited = run({"edit", "Album", "--path", "/other"});
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(stored("Site1"), m_ftp.password()) << "edit keeps the password it was not given";
    EXPECT_EQ(run({"verify", "Album"}).out, "Verification succeeded. Ormiva version is 2.1.53\n");
    // "#1" picks the site by its place in the list instead of its name. The input ends in CR LF,
    // and both characters have to go: the store must hold "wrong" alone.
    ASSERT_EQ(run({"edit", "#1", "--password-stdin"}, "wrong\r\n").status, 0);
    EXPECT_EQ(stored("Site1"), "wrong");
    // Fails because the server does not accept the new password, which shows that verify reads the
    // store afresh.
    EXPECT_EQ(run({"verify", "Album"}).status, 1);

    // No port is given, so the entry must get SFTP's 22. It gets no password either, which the
    // checks after the removal rely on.
    ASSERT_EQ(run({"add", "Second", "--server", "127.0.0.1", "--protocol", "sftp"}).status, 0);
    EXPECT_NE(readFile(list()).find("[Site2]\r\nName=Second\r\nServer=127.0.0.1\r\nPort=22\r\n"), std::string::npos);
    const Run removed = run({"remove", "Album"});
    ASSERT_EQ(removed.status, 0) << removed.err;
    EXPECT_EQ(readFile(list()).find("Album"), std::string::npos);
    // Removing the first site moves Second from Site2 to Site1; the match has to be at position 0,
    // so nothing may be left in front of it.
    EXPECT_EQ(readFile(list()).rfind("[Site1]\r\nName=Second\r\n", 0), 0u);
    // Passwords are filed by section name, and Site1 now means Second. Had "wrong" stayed there,
    // Second would have inherited the removed site's password.
    EXPECT_EQ(stored("Site1").value_or(""), "") << "the removed site's password is gone from the store";
    EXPECT_EQ(stored("Site2").value_or(""), "");
}

// Four sites on one host need one answer: the question names the others, and yes trusts them all;
// a site of another port is not asked about.
TEST_F(SiteListCommandsTest, OneTrustServesEverySiteOfTheServerAndPort)
{
    std::string skipReason;
    const auto sftp = SshdPeer::start(skipReason);
    if (!sftp)
        GTEST_SKIP() << skipReason;
    const std::vector<std::string> names = {"North", "South", "East", "West"};
    for (const std::string& name : names) {
        // One folder for each site on the same server, so the entries differ in name and path but
        // share the host and port that trust goes by.
        sftp->put(name + "/version.txt", "2.1.50");
        const Run added = run({"add", name, "--server", "127.0.0.1", "--protocol", "sftp", "--port",
                               std::to_string(sftp->port()), "--user", sftp->user(), "--path",
                               sftp->remoteHome() + "/" + name, "--password-stdin"},
                              sftp->password());
        // This password is sent without a newline at its end, so end of input has to finish it as
        // well.
        ASSERT_EQ(added.status, 0) << added.err;
    }
    // Same host but port 1, and added last, so its section ends the list.
    ASSERT_EQ(run({"add", "Elsewhere", "--server", "127.0.0.1", "--protocol", "sftp", "--port", "1"}).status, 0);

    ChildProcess::Options options;
    // Without --fingerprint the command asks a person. The options are built here because run can
    // only give a file as input, and the question needs a terminal.
    options.argv = {UPORMIVA_CLI_BINARY, "--sites", list().string(), "trust", "South"};
    options.environment["UPORMIVA_RELEASE_URL"] = m_release.url("/ormiva");
    options.outputDir = m_dir / "terminal";
    Terminal terminal(200);
    // Input and output are the same terminal, as in a real session, so the question can be read
    // from the screen and answered there.
    options.in = terminal.stream();
    options.out = terminal.stream();
    ChildProcess child(options);
    // Waits for the prompt before typing, so the answer cannot arrive ahead of the question.
    const std::string screen = terminal.screenUntil("[y/N] ");
    // The other sites come in the list's order, with South left out since it is the one asked for,
    // and Elsewhere must not be among them.
    EXPECT_NE(screen.find("Trust it for the site 'South' and for the other sites of this server and port, 'North', "
                          "'East', 'West'? [y/N] "),
              std::string::npos)
        << screen;
    terminal.type("y\n");
    EXPECT_EQ(child.wait(), 0) << child.err();
    const std::string written = readFile(list());
    std::size_t trusted = 0;
    // Starts at the first HostKey that has the server's fingerprint and counts on from there,
    // stepping one character past each hit so that it is not found again. Four sites must give
    // four.
    for (auto at = written.find("HostKey=" + sftp->hostKeyFingerprint()); at != std::string::npos;
         at = written.find("HostKey=", at + 1))
        ++trusted;
    EXPECT_EQ(trusted, names.size()) << written;
    // Elsewhere is the last section, so the text from its name to the end of the file holds its
    // keys and no other site's.
    EXPECT_EQ(written.substr(written.find("Name=Elsewhere")).find("HostKey="), std::string::npos);
    // Each site is verified by itself, since a key in the list is of use only if the connection
    // then accepts it without asking.
    for (const std::string& name : names) {
        const Run verified = run({"verify", name});
        EXPECT_EQ(verified.out, "Verification succeeded. Ormiva version is 2.1.50\n") << name << ": " << verified.err;
    }
}

} // namespace
