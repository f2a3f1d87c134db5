/*
 * Checks the two steps that come before a netrc password is used. netrcHoldsPassword is tested on
 * plain text, with no file involved, while findNetrcFile is tested on real files in a temporary
 * directory that HOME and NETRC are pointed at. The outcome of the search is a path, a refusal
 * message, or neither when there is simply no file. File mode, owner and size each have to be able
 * to cause a refusal on their own.
 */
#include "cli/NetrcLogin.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

namespace {

// Whether a netrc file holds a password for a machine and login must agree with libcurl's own
// reader, which then reads the password itself: a file it would take another login's password
// from (libcurl 7.88 does so when the login has no entry) must not be handed to it.
TEST(NetrcLogin, FindsAnEntryOnlyForThatMachineAndLogin)
{
    struct Case
    {
        const char* label;
        std::string text;
        std::string machine;
        std::string login;
        bool found;
    };
    // Some rows turn on where a token or block ends. In "account login login anna" the first
    // "login" is the account's value and only the second is the keyword. A macro's body runs to
    // the next blank line, so the machine line right after "macdef init" belongs to the macro,
    // while the one after "cd /" and an empty line is an entry. In the default row the named
    // machine does not match, and the password y of the default entry is what makes it true.
    const std::vector<Case> cases = {
        {"one line", "machine ftp.example.com login anna password s3cret\n", "ftp.example.com", "anna", true},
        {"machine names ignore letter case", "machine FTP.Example.COM login anna password x\n", "ftp.example.com", "anna",
         true},
        {"keywords ignore letter case", "MACHINE ftp.example.com LOGIN anna PASSWORD x\n", "ftp.example.com", "anna",
         true},
        {"logins do not", "machine ftp.example.com login Anna password x\n", "ftp.example.com", "anna", false},
        {"another login's entry only", "machine ftp.example.com login bert password x\n", "ftp.example.com", "anna",
         false},
        {"the second entry of the machine", "machine ftp.example.com login bert password x\n"
                                            "machine ftp.example.com login anna password y\n",
         "ftp.example.com", "anna", true},
        {"an entry without a password", "machine ftp.example.com login anna\n", "ftp.example.com", "anna", false},
        {"another machine", "machine other.example.com login anna password x\n", "ftp.example.com", "anna", false},
        {"over several lines, CR LF, comments",
         "# mine\r\nmachine ftp.example.com\r\n\tlogin anna # her\r\n\tpassword x\r\n", "ftp.example.com", "anna", true},
        {"a commented-out entry", "# machine ftp.example.com login anna password x\n", "ftp.example.com", "anna",
         false},
        {"the default entry", "machine other.example.com login anna password x\ndefault login anna password y\n",
         "ftp.example.com", "anna", true},
        {"quoted tokens", "machine \"ftp.example.com\" login \"anna\" password \"two words\"\n", "ftp.example.com",
         "anna", true},
        {"a macro's lines are no entries", "macdef init\nmachine ftp.example.com login anna password x\n\n",
         "ftp.example.com", "anna", false},
        {"an entry after a macro", "macdef init\ncd /\n\nmachine ftp.example.com login anna password x\n",
         "ftp.example.com", "anna", true},
        {"an account token is skipped", "machine ftp.example.com account login login anna password x\n",
         "ftp.example.com", "anna", true},
        {"no login asked for: any entry of the machine", "machine ftp.example.com login bert password x\n",
         "ftp.example.com", "", true},
        {"an IPv6 server in brackets", "machine ::1 login anna password x\n", "[::1]", "anna", true},
        {"an empty file", "", "ftp.example.com", "anna", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(netrcHoldsPassword(c.text, c.machine, c.login), c.found);
    }
}


// A netrc file that others may read or change is refused, as ftp refuses it; one that is simply
// not there is no refusal unless $NETRC named it.
TEST(NetrcLogin, RefusesAFileOthersCanReadOrChange)
{
    struct Case
    {
        const char* label;
        bool named;  // by $NETRC, else ~/.netrc
        int mode;    // -1: no file
        bool used;
        // Either 0 or at least 2, because the "#" and the newline are counted in it; a 1 would
        // wrap around in the unsigned subtraction that sizes the filler.
        std::size_t extraBytes; // comment bytes after the entry
        std::string refusalEnd;
    };
    // The entry is 46 bytes long, so the row just within the bound makes a file of 1048576 - 64 +
    // 46 = 1048558 bytes, 18 short of 1 MB, and the row over it makes one of 1048622. A missing
    // ~/.netrc and a missing $NETRC file both give an empty path; only the second gives a refusal.
    const std::vector<Case> cases = {
        {"private ~/.netrc", false, 0600, true, 0, ""},
        {"private, named by $NETRC", true, 0400, true, 0, ""},
        {"readable by others", false, 0644, false, 0, "other users can read or change it (make it private: chmod 600 "},
        {"readable by the group", true, 0640, false, 0, "other users can read or change it (make it private: chmod 600 "},
        {"writable by the group", false, 0620, false, 0, "other users can read or change it (make it private: chmod 600 "},
        {"no ~/.netrc", false, -1, false, 0, ""},
        {"$NETRC names no file", true, -1, false, 0, "No such file or directory"},
        // Read in part it could give another entry than the file's own: not used at all.
        {"just within its bound", false, 0600, true, 1024 * 1024 - 64, ""},
        {"over its bound", false, 0600, false, 1024 * 1024, "it is too large (over 1 MB)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir home;
        // The named file gets a different name, so a search that ignored $NETRC and looked for
        // ~/.netrc would find nothing in this home.
        const std::string path = (c.named ? home / "elsewhere" : home / ".netrc").string();
        if (c.mode >= 0) {
            const std::string entry = "machine ftp.example.com login anna password x\n";
            writeFile(path, c.extraBytes == 0 ? entry : entry + "#" + std::string(c.extraBytes - 2, 'x') + "\n");
            // The mode is set after writing because the umask can alter the mode a file is created
            // with, and because a 0400 file could not then be opened for writing by an ordinary
            // user.
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        // Both variables are set for each row, so that neither the real home directory nor a NETRC
        // value of whoever runs the tests decides the result.
        ScopedEnvironment homeVariable("HOME", home.str());
        ScopedEnvironment netrcVariable("NETRC", c.named ? std::optional<std::string>(path) : std::nullopt);

        const NetrcFile found = findNetrcFile();
        EXPECT_EQ(found.path, c.used ? path : "");
        if (c.refusalEnd.empty()) {
            EXPECT_EQ(found.refusal, "");
        } else {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test. The reason is then looked for anywhere in the message, which lets the
            // chmod rows stop before the path that their hint leads up to.
            EXPECT_EQ(found.refusal.rfind("not using the netrc file " + path + ": ", 0), 0u) << found.refusal;
            EXPECT_NE(found.refusal.find(c.refusalEnd), std::string::npos) << found.refusal;
        }
    }
}

TEST(NetrcLogin, RefusesAFileOfAnotherUser)
{
    // Changing a file's owner needs root. Under CI a lack of root is a failure and not a skip, so
    // the check cannot drop out of the CI run unnoticed.
    if (::geteuid() != 0) {
        if (runningUnderCi())
            FAIL() << "CI runs as root: only root can give a file to another user";
        GTEST_SKIP() << "only root can give a file to another user";
    }
    TempDir home;
    const std::string path = (home / ".netrc").string();
    writeFile(path, "machine ftp.example.com login anna password x\n");
    // With a private mode the permission check has nothing to object to, which leaves the owner as
    // the only ground for refusal. Root could read the file regardless, so a failed open cannot
    // stand in for the owner check.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ScopedEnvironment homeVariable("HOME", home.str());
    ScopedEnvironment netrcVariable("NETRC", std::nullopt);
    const NetrcFile found = findNetrcFile();
    EXPECT_EQ(found.path, "");
    EXPECT_EQ(found.refusal, "not using the netrc file " + path + ": it belongs to another user");
}

} // namespace
