/*
 * Gives rollback tests a small release package, a site holding an owner's files on a local FTP
 * server, and calls that update that site and roll it back. A test creates the site with
 * ownedSite() and serves a package with publish(), then calls update() and rollBack(), which work
 * on that one site. Both report through the same view and log, and each clears them first.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "net/ConnectSettings.h"
#include "net/PeerTrustError.h"
#include "net/TransferSession.h"
#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/net/ProftpdPeer.h"
#include "tests/net/PureFtpdPeer.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/FtpServer.h"
#include "tests/support/GcabCabinet.h"
#include "tests/support/HttpServer.h"
#include "tests/support/PhpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/SiteTree.h"
#include "update/SiteConnection.h"
#include "update/SiteRollback.h"
#include "update/UpdateRun.h"
#include "upload/PreviousRelease.h"
#include "upload/ReleaseRollback.h"

namespace fs = std::filesystem;
using Kind = RecordingView::Event::Kind;
using Files = std::map<std::string, std::string>;

// A small album release: the page includes its viewer, so a broken viewer breaks the page.
inline GcabCabinet albumRelease(const std::string& viewer, const std::string& tag)
{
    GcabCabinet p;
    p.add("index.php", "<?php\ninclude 'gallery/view.php';\necho 'album " + tag + "';\n");
    p.add("gallery/view.php", viewer);
    // Random bytes hardly compress, so the two pictures bring about 56000 bytes to the package.
    p.add("gallery/photo.png", randomBytes(30000, 1));
    p.add("img/logo.png", randomBytes(26000, 2));
    p.add(".htaccess", "Options -Indexes\n");
    p.add("t_index.php", "<?php // stock index template\n");
    return p;
}

inline constexpr const char* kGoodViewer = "<?php\nfunction view() { return 1; }\n";
inline constexpr const char* kBrokenViewer = "<?php\nfunction view( { return 1; }\n"; // a parse error

// True when a path other than the map itself belongs to the kept release; a site with no files, or
// with only the map left, gives false.
inline bool hasKeptNames(const Files& every)
{
    for (const auto& [path, bytes] : every)
        if (isOfTheKeptRelease(path) && path != kPreviousName)
            return true;
    return false;
}

// Sites on a real FTP server (pyftpdlib), the release on a real HTTP server, the update run and
// the rollback as the programs call them.
class Rollback : public ::testing::Test
{
public:
    Rollback()
        : progress(view)
    {
    }

    void publish(const GcabCabinet& package, const std::string& version)
    {
        // The cabinet goes through a scratch file so that its raw bytes can be padded before they
        // are served.
        TempDir dir;
        package.write(dir / "ormiva.cab");
        std::string bytes = readFile(dir / "ormiva.cab");
        // Keeps small packages from falling under the size floor: a cabinet of 1200 bytes is
        // served as exactly 50000, while one of 56000 is left alone.
        if (bytes.size() < 50000)
            bytes.resize(50000, '\0'); // readers ignore what follows the cabinet
        writeFile(http.root() / "ormiva" / "ormiva.cab", bytes);
        writeFile(http.root() / "ormiva" / "version.txt", version);
    }

    // A site that an earlier release was installed on, with the owner's own files beside it.
    CSiteInfo& ownedSite(int safeReplace = 1)
    {
        const fs::path home = folder();
        writeFile(home / "version.txt", "2.1.50\r\n");
        writeFile(home / "index.php", "<?php\ninclude 'gallery/view.php';\necho 'album 2.1.50';\n");
        // The same bytes that albumRelease(kGoodViewer, ...) brings, whereas index.php and
        // photo.png differ from the release. The site has no img/logo.png or .htaccess, so an
        // update has files to add as well as to replace.
        writeFile(home / "gallery" / "view.php", kGoodViewer);
        writeFile(home / "gallery" / "photo.png", "old photo");
        writeFile(home / "t_index.php", "<?php // the owner's own index template\n");
        writeFile(home / "custom.css", "body { color: teal; } /* the owner's */\n");
        writeFile(home / "albums" / "holiday" / "p1.jpg", randomBytes(2000, 7)); // no manifest names it
        // A second call destroys the earlier CSiteInfo, so a reference kept from the first call
        // must not be used after it.
        site = std::make_unique<CSiteInfo>("Album", "127.0.0.1", ftp.port(), 1, ftp.user(), ftp.password(), "/album");
        site->m_safeReplace = safeReplace;
        return *site;
    }

    fs::path folder() const { return ftp.home() / "album"; }
    std::string releaseUrl() const { return http.url("/ormiva"); }

    // Call ownedSite() first, since site is null until then. The events and log are cleared here,
    // so what a test reads afterwards comes from this run alone.
    RunResult update(int mode = 0, TransferLimits limits = {})
    {
        view.events.clear();
        progress.m_strLog.clear();
        RunOptions options;
        options.limits = std::move(limits);
        return RunUpdate(progress, {site.get()}, mode, releaseUrl(), options);
    }

    // Dereferences site, so it also needs ownedSite() before it. After it, errors() and logHas()
    // see only the rollback; check the update's messages before calling this.
    RollbackResult rollBack()
    {
        view.events.clear();
        progress.m_strLog.clear();
        return RunRollback(progress, *site, releaseUrl());
    }

    std::vector<std::string> errors() const { return view.texts(Kind::Error); }
    bool logHas(const std::string& text) const { return progress.m_strLog.find(text) != std::string::npos; }

    HttpServer http;
    FtpServer ftp;
    PrivateTempFolder temp;
    RecordingView view;
    // Declared after view because the constructor passes view to it, and members are built in
    // declaration order.
    ProgressReporter progress;
    std::unique_ptr<CSiteInfo> site;
};
