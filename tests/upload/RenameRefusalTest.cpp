#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/net/PureFtpdPeer.h"
#include "tests/net/VsftpdPeer.h"
#include "tests/support/GcabCabinet.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TestBytes.h"
#include "tests/upload/RealServerRun.h"

using Kind = RecordingView::Event::Kind;

namespace {

GcabCabinet release()
{
    GcabCabinet package;
    package.add(".htaccess", "Options -Indexes\n");
    package.add("index.php", "<?php // new\n");
    package.add("img/logo.png", randomBytes(60000, 1));
    return package;
}

} // namespace

// A host that refuses any command on .htaccess (vsftpd's deny_file) renames every other file: the
// line says the host must allow changes to that file, and never points to SafeReplace=0, which
// would write that same name.
TEST(RenameRefusal, ANameTheHostRefusesIsNotBlamedOnRenames)
{
    std::string skipReason;
    VsftpdPeer::Options options;
    options.denyFile = "{.htaccess}";
    const std::unique_ptr<VsftpdPeer> peer = VsftpdPeer::start(skipReason, options);
    if (!peer)
        GTEST_SKIP() << skipReason;
    RealServerRun r(*peer, release(), "2.1.57");
    r.addSite("site", {{"version.txt", "2.1.50"}, {".htaccess", "# the old one\n"}, {"index.php", "<?php // old"}});

    EXPECT_EQ(r.run(), RunOutcome::Failed);

    const auto errors = r.view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << r.progress.m_strLog;
    EXPECT_NE(errors[0].find("The server renames files but refuses to rename "), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(".htaccess"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("SafeReplace=0"), std::string::npos) << errors[0];
}

// A host that renames nothing (Pure-FTPd's -G) is still told to write in place.
TEST(RenameRefusal, AHostThatRenamesNothingIsToldToWriteInPlace)
{
    std::string skipReason;
    const std::unique_ptr<PureFtpdPeer> peer = PureFtpdPeer::start(skipReason, {.refusesRenames = true});
    if (!peer)
        GTEST_SKIP() << skipReason;
    RealServerRun r(*peer, release(), "2.1.57");
    r.addSite("site", {{"version.txt", "2.1.50"}, {".htaccess", "# the old one\n"}, {"index.php", "<?php // old"}});
    const Files before = r.site("site");

    EXPECT_EQ(r.run(), RunOutcome::Failed);

    const auto errors = r.view.texts(Kind::Error);
    ASSERT_EQ(errors.size(), 1u) << r.progress.m_strLog;
    EXPECT_NE(errors[0].find("with SafeReplace=0 in the site list its files are written in place"), std::string::npos)
        << errors[0];
    EXPECT_EQ(r.site("site"), before);
}
