#include <gtest/gtest.h>

#include <fstream>

#include "cabinet/CabinetReader.h"
#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "progress/ProgressReporter.h"
#include "tests/support/FtpServer.h"
#include "tests/support/GcabCabinet.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/ReleaseSite.h"
#include "tests/upload/SiteTree.h"
#include "upload/UploadCallback.h"
#include "upload/UploadContext.h"
#include "upload/UploadJob.h"
#include "upload/UploadMeasurement.h"

namespace fs = std::filesystem;

namespace {

struct NameCase
{
    std::string stored;
    unsigned answer;
    std::string subDir;
    std::string fileName;
    int binary;
};

} // namespace

// What the first notification makes of a stored name; no connection is touched.
TEST(UploadCallback, SplitsAndClassifiesStoredNames)
{
    const std::vector<NameCase> cases{
        {"images\\thumbs\\a.jpg", Cabinet::DoIt, "images\\thumbs", "a.jpg", 1},
        {"img/a.png", Cabinet::DoIt, "img", "a.png", 1},
        {"a\\b/c.png", Cabinet::DoIt, "a\\b", "c.png", 1},
        {"setup.PHP", Cabinet::DoIt, "", "setup.PHP", 0},
        {"css\\main.css", Cabinet::DoIt, "css", "main.css", 0},
        {"lib.js", Cabinet::DoIt, "", "lib.js", 0},
        {".htaccess", Cabinet::DoIt, "", ".htaccess", 0},
        {"admin\\.HTPASSWD", Cabinet::DoIt, "admin", ".HTPASSWD", 0},
        {"old.htaccess", Cabinet::DoIt, "", "old.htaccess", 0},
        {"readme.txt", Cabinet::DoIt, "", "readme.txt", 1},
        {"LICENSE", Cabinet::DoIt, "", "LICENSE", 1},
        {"page.php.bak", Cabinet::DoIt, "", "page.php.bak", 1},
        {"photo.jpg", Cabinet::DoIt, "", "photo.jpg", 1},
        {"version.txt", Cabinet::Skip, "", "version.txt", 1},
        {"docs\\version.txt", Cabinet::Skip, "docs", "version.txt", 1},
        {"Version.txt", Cabinet::DoIt, "", "Version.txt", 1},
        {"..\\index.php", Cabinet::Skip, "..", "index.php", 0},
        {"img/../../x.php", Cabinet::Skip, "img/../..", "x.php", 0},
        {"a\\..", Cabinet::Skip, "a", "..", 1},
        {"..hidden\\x.gif", Cabinet::DoIt, "..hidden", "x.gif", 1},
        // Nothing of a package lands in the site's lock.
        {".htupormiva-lock\\owner", Cabinet::Skip, ".htupormiva-lock", "owner", 1},
        {"./.htupormiva-lock/x.php", Cabinet::Skip, "./.htupormiva-lock", "x.php", 0},
        {"gallery/.htupormiva-lock", Cabinet::DoIt, "gallery", ".htupormiva-lock", 1},
        {"/absolute/path", Cabinet::DoIt, "/absolute", "path", 1},
    };
    RecordingView view;
    ProgressReporter progress(view);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        UploadContext context;
        context.strTempFile = "/tmp/ormv-target.tmp";
        context.pProgress = &progress;
        Cabinet::FileInCabinetInfo info;
        info.nameInCabinet = c.stored;
        EXPECT_EQ(UploadCallback(&context, Cabinet::FileInCabinet, reinterpret_cast<std::uintptr_t>(&info), 0), c.answer);
        EXPECT_EQ(context.strNameInCabinet, c.stored);
        EXPECT_EQ(context.strSubDir, c.subDir);
        EXPECT_EQ(context.strFileName, c.fileName);
        EXPECT_EQ(context.bBinary, c.binary);
        EXPECT_EQ(info.fullTargetName, context.strTempFile); // named whatever the answer
    }
    EXPECT_TRUE(view.events.empty()) << "the first notification shows nothing";
}

namespace {

// One connected site folder "/site" on a real FTP server, and the callback's context for it.
class UploadToSite : public ::testing::Test
{
protected:
    UploadToSite()
        : server(FtpServer::Options{"user", "secret", 300, true})
        , progress(view)
    {
        fs::create_directories(server.home() / "site");
    }

    void connect()
    {
        link = session.ConnectFtp("127.0.0.1", server.user(), server.password(), server.port(), 1);
        ASSERT_TRUE(link->SetRemoteDir("/site"));
        context.pConnection = link.get();
        context.pProgress = &progress;
        context.strTempFile = (local / "extracted.tmp").string();
        ASSERT_TRUE(link->GetRemoteDir(context.strRemoteBase));
    }

    // Both notifications for one stored file whose extracted bytes are data.
    unsigned upload(const std::string& stored, const std::string& data)
    {
        Cabinet::FileInCabinetInfo info;
        info.nameInCabinet = stored;
        const unsigned first = UploadCallback(&context, Cabinet::FileInCabinet, reinterpret_cast<std::uintptr_t>(&info), 0);
        if (first != Cabinet::DoIt)
            return first;
        writeFile(info.fullTargetName, data);
        return UploadCallback(&context, Cabinet::FileExtracted, reinterpret_cast<std::uintptr_t>(&info), 0);
    }

    fs::path site() const { return server.home() / "site"; }

    int commandCount(const std::string& command) const
    {
        std::ifstream in(server.logPath());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("<- " + command) != std::string::npos)
                ++n;
        return n;
    }

    FtpServer server;
    TempDir local;
    RecordingView view;
    ProgressReporter progress;
    TransferSession session;
    std::unique_ptr<FtpLink> link;
    UploadContext context;
};

} // namespace

TEST_F(UploadToSite, PutsEachFileAtItsPlaceInItsMode)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_EQ(context.strRemoteBase, "/site");
    const std::string text = "line one\r\nline two\r\n";
    struct Case
    {
        std::string stored;
        std::string shown;
        std::string landsAt;  // under the site folder
        std::string expected; // what the server holds afterwards
    };
    const std::vector<Case> cases{
        // Binary keeps every byte; ASCII lets the server store its own line ends.
        {"images\\thumbs\\a.jpg", "Uploading images\\thumbs\\a.jpg => /site/images/thumbs/a.jpg ", "images/thumbs/a.jpg", text},
        {"lib.js", "Uploading lib.js => /site/lib.js ", "lib.js", "line one\nline two\n"},
        {"a\\b/c.png", "Uploading a\\b/c.png => /site/a/b/c.png ", "a/b/c.png", text},
        {"deep\\er\\x.gif", "Uploading deep\\er\\x.gif => /site/deep/er/x.gif ", "deep/er/x.gif", text},
        {"/abs/x.txt", "Uploading /abs/x.txt => /site/abs/x.txt ", "abs/x.txt", text},
        {"T_Index.PHP", "Uploading T_Index.PHP => /site/T_Index.PHP ", "T_Index.PHP", "line one\nline two\n"},
        {"Version.txt", "Uploading Version.txt => /site/Version.txt ", "Version.txt", text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(upload(c.stored, text), 0u);
        EXPECT_EQ(view.operation, c.shown);
        EXPECT_FALSE(fs::exists(context.strTempFile)) << "the extracted copy stays behind";
        ASSERT_TRUE(fs::exists(site() / c.landsAt));
        EXPECT_EQ(readFile(site() / c.landsAt), c.expected);
    }
    EXPECT_TRUE(view.texts(RecordingView::Event::Log).empty()) << "upload texts never enter the log";
}

// Whether a file is skipped as unchanged rests on the hash of the extracted bytes: taken while
// the reader writes the copy, or read from a copy that the caller wrote itself.
TEST_F(UploadToSite, AnUnchangedFileIsKnownByTheHashOfTheBytesExtracted)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    const std::string data = "var a = 1;\r\nvar b = 2;\r" + std::string(70000, 'x') + "\n";
    GcabCabinet package;
    package.add("a/x.js", data);
    const fs::path cab = local / "package.cab";
    package.write(cab);
    const std::string time = "20200101000000";
    struct Case
    {
        const char* what;
        bool throughTheReader;
        std::string recordedBytes; // what the site's manifest says the file held
        bool skipped;
    };
    const std::vector<Case> cases{
        {"reader, same bytes", true, data, true},
        {"reader, other bytes", true, data + " ", false},
        {"caller's copy, same bytes", false, data, true},
        {"caller's copy, other bytes", false, "other", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(site() / "a");
        context.m_foldersAsked.clear();
        UnchangedFiles unchanged;
        unchanged.siteFolder = "/site/";
        unchanged.previous["a/x.js"] = ManifestEntry{sha256Hex(c.recordedBytes), std::int64_t(data.size()), time};
        unchanged.folders["/site/a/"]["x.js"] = RemoteEntry{std::int64_t(data.size()), time};
        context.m_unchanged = &unchanged;
        if (c.throughTheReader) {
            unsigned lastError = 1;
            EXPECT_NE(Cabinet::iterate(cab.string(), &UploadCallback, &context, &lastError), 0);
            EXPECT_EQ(lastError, 0u);
        } else {
            EXPECT_EQ(upload("a\\x.js", data), 0u);
        }
        EXPECT_EQ(unchanged.unchanged.count("a/x.js"), c.skipped ? 1u : 0u);
        EXPECT_EQ(fs::exists(site() / "a/x.js"), !c.skipped);
        EXPECT_FALSE(fs::exists(context.strTempFile)) << "the extracted copy stays behind";
        context.m_unchanged = nullptr;
    }
}

TEST_F(UploadToSite, RemoteBaseSeparatorsBecomeOneSlash)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    for (const std::string base : {"/site/", "/site\\"}) {
        SCOPED_TRACE(base);
        context.strRemoteBase = base;
        EXPECT_EQ(upload("img\\p.png", "png"), 0u);
        EXPECT_EQ(view.operation, "Uploading img\\p.png => /site/img/p.png ");
        EXPECT_EQ(readFile(site() / "img/p.png"), "png");
    }
}

TEST_F(UploadToSite, AsksForEachFolderOnceOutermostFirst)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(upload("x\\y\\z\\1.png", "1"), 0u);
    EXPECT_EQ(upload("x\\y\\z\\2.png", "2"), 0u);
    EXPECT_EQ(upload("x\\y\\3.png", "3"), 0u);
    EXPECT_EQ(upload("x\\4.png", "4"), 0u);
    EXPECT_EQ(context.m_foldersAsked, (std::set<std::string>{"/site/x", "/site/x/y", "/site/x/y/z"}));
    EXPECT_EQ(commandCount("MKD"), 3);
    EXPECT_EQ(filesUnder(site()).size(), 4u);
}

TEST_F(UploadToSite, OwnersTemplatesStay)
{
    writeFile(site() / "t_index.php", "owner's index");
    writeFile(site() / "tpl/t_showimg.php", "owner's viewer");
    ASSERT_NO_FATAL_FAILURE(connect());
    EXPECT_EQ(upload("t_index.php", "release index"), 0u);
    EXPECT_EQ(view.operation, "Skipping /site/t_index.php");
    EXPECT_EQ(upload("tpl\\t_showimg.php", "release viewer"), 0u);
    EXPECT_EQ(view.operation, "Skipping /site/tpl/t_showimg.php");
    EXPECT_FALSE(fs::exists(context.strTempFile));
    EXPECT_EQ(readFile(site() / "t_index.php"), "owner's index");
    EXPECT_EQ(readFile(site() / "tpl/t_showimg.php"), "owner's viewer");

    EXPECT_EQ(upload("other\\t_showimg.php", "release viewer"), 0u); // absent there: uploaded
    EXPECT_EQ(readFile(site() / "other/t_showimg.php"), "release viewer");
}

TEST_F(UploadToSite, FailuresAndCancelStopWithoutUploading)
{
    fs::create_directories(site() / "blocked.css"); // a folder where the file should go
    ASSERT_NO_FATAL_FAILURE(connect());

    const unsigned failed = upload("blocked.css", "x");
    EXPECT_NE(failed, 0u);
    EXPECT_NE(failed, unsigned(Cabinet::DoIt));
    EXPECT_FALSE(fs::exists(context.strTempFile));

    // A name of separators only names no file: nothing is sent, the iteration stops.
    for (const std::string stored : {"/", "\\\\\\", "dir\\"}) {
        SCOPED_TRACE(stored);
        EXPECT_NE(upload(stored, "x"), 0u);
        EXPECT_FALSE(fs::exists(context.strTempFile));
    }

    view.onOperation = [this](const std::string& text) {
        if (text.rfind("Uploading", 0) == 0)
            progress.m_bCancel = true;
    };
    EXPECT_EQ(upload("late.png", "x"), unsigned(UploadCanceled));
    EXPECT_FALSE(fs::exists(site() / "late.png"));
    EXPECT_FALSE(fs::exists(context.strTempFile));
    EXPECT_EQ(filesUnder(site()).size(), 0u);
    EXPECT_EQ(view.count(RecordingView::Event::Error), 0);
}

// The sizes a server may hold of a file once it has arrived: a text's bytes as sent (CR LF become
// LF), with CR LF line ends, or without any CR, as Pure-FTPd stores ASCII uploads; a binary
// file's bytes alone.
TEST(UploadJob, MeasuresTheSizesAServerMayHold)
{
    struct Case
    {
        std::string bytes;
        bool binary;
        std::uint64_t sent, crlf, noCr;
    };
    const std::vector<Case> cases{
        {"a\r\nb\r\n", false, 4, 6, 4},
        {"a\nb\n", false, 4, 6, 4},
        {"a\rb\r\n", false, 4, 5, 3},  // a CR inside a line stays, unless the server drops every CR
        {"a\r\r\nb\r", false, 5, 6, 3}, // one before a line end and one at the very end stay too
        {"", false, 0, 0, 0},
        {"a\rb\r\n", true, 5, 5, 5},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + (c.binary ? " binary" : " text"));
        UploadJob job;
        job.localPath = (dir / "file").string();
        job.binary = c.binary;
        writeFile(job.localPath, c.bytes);
        ASSERT_TRUE(measureUpload(job));
        EXPECT_EQ(job.bytes, c.bytes.size());
        EXPECT_EQ(job.sentBytes, c.sent);
        EXPECT_EQ(job.crlfBytes, c.crlf);
        EXPECT_EQ(job.noCrBytes, c.noCr);
    }
}

// A file measured while it is written, in whatever pieces the writer hands over, gives what the
// finished file gives: a CR LF torn between two pieces counts as one line end, a CR at the very
// end stays.
TEST(UploadJob, AMeasurementTakenInPiecesEqualsTheFilesOwn)
{
    struct Case
    {
        std::string bytes;
        bool binary;
    };
    const std::vector<Case> cases{
        {"a\r\nb\r\n", false}, {"a\rb\r\n\r", false}, {"\r\r\n\n\r", false},
        {"", false}, {"a\rb\r\n", true}, {randomBytes(3000, 5), false}};
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 12)) + (c.binary ? " binary" : " text"));
        UploadJob whole;
        whole.localPath = (dir / "file").string();
        whole.binary = c.binary;
        writeFile(whole.localPath, c.bytes);
        ASSERT_TRUE(measureUpload(whole));
        EXPECT_EQ(whole.sha256.size(), 64u);
        // Two pieces split at every place, then pieces of one byte.
        for (std::size_t split = 0; split <= c.bytes.size() + 1; ++split) {
            UploadMeasurement measurement(c.binary);
            if (split <= c.bytes.size()) {
                measurement.add(c.bytes.data(), split);
                measurement.add(c.bytes.data() + split, c.bytes.size() - split);
            } else {
                for (const char ch : c.bytes)
                    measurement.add(&ch, 1);
            }
            UploadJob job;
            job.binary = c.binary;
            ASSERT_TRUE(measurement.finish(job));
            EXPECT_EQ(job.sha256, whole.sha256) << "split at " << split;
            EXPECT_EQ(job.bytes, whole.bytes);
            EXPECT_EQ(job.sentBytes, whole.sentBytes) << "split at " << split;
            EXPECT_EQ(job.crlfBytes, whole.crlfBytes) << "split at " << split;
            EXPECT_EQ(job.noCrBytes, whole.noCrBytes) << "split at " << split;
        }
    }
}

// The hashes a server that hashes its files may give of one once it has arrived: of the same forms
// whose sizes the size check accepts.
TEST(UploadJob, HashesTheFormsAServerMayHold)
{
    struct Case
    {
        std::string bytes;
        bool binary;
        std::string algorithm;
        std::vector<std::string> hashes; // as sent, with CR LF line ends, without any CR
    };
    const std::vector<Case> cases{
        {"a\rb\r\n", false, "SHA-256",
         {"367d1c77eadc1495a7db4200f46a8b90ea1fa926282722d308c05a65098a4112",
          "2f2291ad568eae2eb34fc7c93725966d7d1d26fbcd4150a5cb968262b60d6ac1",
          "a63d8014dba891345b30174df2b2a57efbb65b4f9f09b98f245d1b3192277ece"}},
        {"a\r\nb\r\n", false, "SHA-1",
         {"05dec960e24d918b8a73a1c53bcbbaac2ee5c2e0", "72dd82ee6968b55d1833597e2d6e1638a100c2ea",
          "05dec960e24d918b8a73a1c53bcbbaac2ee5c2e0"}},
        {"a\rb\r\n", true, "MD5", {"7505e981cbc45f1d55327cb8f9e92390"}}, // the bytes alone
        {"a\rb\r\n", false, "SHA-512", {}}, // none that FtpLink names
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes) + (c.binary ? " binary " : " text ") + c.algorithm);
        UploadJob job;
        job.localPath = (dir / "file").string();
        job.binary = c.binary;
        writeFile(job.localPath, c.bytes);
        EXPECT_EQ(hashesAsHeld(job, c.algorithm), c.hashes);
    }
}
