/*
 * Runs SFTP operations that a real sshd must refuse and checks that each failure text carries the
 * server's own cause. Tasks begun on the link go through refusalOf, reads through readRefusal, and
 * both turn the outcome into one string to search. The cases run in order over a single link and a
 * single server folder, so a refused operation must leave the files as they were for the ones
 * after it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "net/FtpLink.h"
#include "net/LinkTask.h"
#include "net/RemoteFile.h"
#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "tests/net/SshdPeer.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"

namespace fs = std::filesystem;

namespace {

// What one refused operation tells the user: the text its failure carries.
std::string refusalOf(std::unique_ptr<LinkTask> task)
{
    // The task is held by value, so it stays alive until the failure's text has been copied into
    // the returned string.
    const LinkFailure& failure = task->finish();
    return failure.failed() ? failure.text : std::string("(succeeded)");
}

std::string readRefusal(FtpLink& link, const std::string& name)
{
    try {
        std::string line;
        // Opening and the first read share the try block, so a refusal counts whichever of the two
        // throws it.
        link.OpenRemoteFile(name, FtpLink::Access::Read)->ReadLine(line);
    } catch (const TransferError& e) {
        return e.text();
    }
    return "(succeeded)";
}

} // namespace

// libcurl answers a refused SFTP operation with a code of its own ("Error in the SSH layer" for
// most); the server's status ("no such file", "permission denied", "failure") reaches the user
// only through libcurl's error buffer, which the link's failure carries.
TEST(SftpRefusal, EachRefusalNamesTheServersStatus)
{
    std::string skipReason;
    const std::unique_ptr<SshdPeer> peer = SshdPeer::start(skipReason);
    // FAIL and GTEST_SKIP both return from the test body, so nothing below runs with a null peer.
    if (!peer) {
        if (runningUnderCi())
            FAIL() << skipReason;
        GTEST_SKIP() << skipReason;
    }
    peer->put("open/file.txt", "x");
    peer->makeDir("open/folder");
    peer->put("shut/file.txt", "x");
    // Without the write bit the user can still enter "shut" and find file.txt there, but cannot
    // create, rename or remove entries. That makes the cause "Permission denied" and not a missing
    // file.
    fs::permissions(peer->home() / "shut", fs::perms::owner_read | fs::perms::owner_exec);
    TempDir local;
    writeFile(local / "page.php", "<?php");
    const std::string source = (local / "page.php").string();
    TransferSession session;
    const std::unique_ptr<FtpLink> link = session.connect(peer->connectSettings());
    FtpLink& l = *link;

    struct Case
    {
        const char* label;
        // Runs only when the loop calls it, so the operation happens under its own trace label.
        std::function<std::string()> refuse;
        const char* cause;
    };
    // The three cases that run into the existing open/folder expect the general "Operation
    // failed".
    const std::vector<Case> cases = {
        {"upload into a read-only folder", [&] { return refusalOf(l.beginUpload(source, "shut/new.php", true)); },
         "Permission denied"},
        {"upload into a missing folder", [&] { return refusalOf(l.beginUpload(source, "gone/new.php", true)); },
         "No such file or directory"},
        {"upload onto a folder", [&] { return refusalOf(l.beginUpload(source, "open/folder", true)); },
         "Operation failed"},
        {"folder made in a read-only folder", [&] { return refusalOf(l.beginMakeDir("shut/sub")); },
         "Permission denied"},
        {"folder made in a missing folder", [&] { return refusalOf(l.beginMakeDir("gone/sub")); },
         "No such file or directory"},
        {"folder made where one is", [&] { return refusalOf(l.beginMakeDir("open/folder")); }, "Operation failed"},
        {"rename in a read-only folder", [&] { return refusalOf(l.beginRename("shut/file.txt", "shut/other.txt")); },
         "Permission denied"},
        {"rename of a missing file", [&] { return refusalOf(l.beginRename("open/gone.txt", "open/other.txt")); },
         "No such file or directory"},
        {"rename onto a folder", [&] { return refusalOf(l.beginRename("open/file.txt", "open/folder")); },
         "Operation failed"},
        {"removal in a read-only folder", [&] { return refusalOf(l.beginRemove("shut/file.txt")); },
         "Permission denied"},
        {"removal of a missing file", [&] { return refusalOf(l.beginRemove("open/gone.txt")); },
         "No such file or directory"},
        {"mode of a missing file", [&] { return refusalOf(l.beginSetMode("open/gone.txt", 0644)); },
         "No such file or directory"},
        {"read of a missing file", [&] { return readRefusal(l, "open/gone.txt"); }, "No such file or directory"},
        {"missing folder entered",
         [&] { return l.SetRemoteDir("gone") ? std::string("(succeeded)") : l.lastErrorText(); },
         "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string message = c.refuse();
        // The cause may stand anywhere in the message. "(succeeded)" contains none of the causes,
        // so an operation the server accepts fails here too.
        EXPECT_NE(message.find(c.cause), std::string::npos) << message;
        EXPECT_EQ(message.find("Error in the SSH layer"), std::string::npos) << message;
    }
    // An unreadable file refuses its reading as the server words it too.
    fs::permissions(peer->home() / "open" / "file.txt", fs::perms::none);
    // The file exists but has no mode bits left, so the cause is its permissions. The path is
    // relative, so this also relies on the refused SetRemoteDir("gone") not having moved the link.
    const std::string unreadable = readRefusal(l, "open/file.txt");
    EXPECT_NE(unreadable.find("Permission denied"), std::string::npos) << unreadable;
    // A failed EXPECT does not end the test, so the folder gets its owner's rights back even after
    // a mismatch.
    fs::permissions(peer->home() / "shut", fs::perms::owner_all);
}
