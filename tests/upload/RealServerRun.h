#pragma once

#include <memory>
#include <string>
#include <vector>

#include "progress/ProgressReporter.h"
#include "sites/CSiteInfo.h"
#include "tests/net/FtpPeer.h"
#include "tests/support/GcabCabinet.h"
#include "tests/support/HttpServer.h"
#include "tests/support/RecordingView.h"
#include "tests/upload/PrivateTempFolder.h"
#include "tests/upload/ReleaseSite.h"
#include "update/UpdateRun.h"

// An update of sites on a real server: a release published on a local HTTP server, the sites in
// the server's login folder, reached as the peer says (TLS and its certificate trusted), and a
// private temporary folder made after the servers, so that only the run's own files land in it.
class RealServerRun
{
public:
    RealServerRun(FtpPeer& peer, const GcabCabinet& package, const std::string& versionFile);
    RealServerRun(const RealServerRun&) = delete;
    RealServerRun& operator=(const RealServerRun&) = delete;

    // Publishes another release in place of the one before.
    void publish(const GcabCabinet& package, const std::string& versionFile);
    // A site in the login folder's folder name, holding files (path: bytes) before the run.
    CSiteInfo& addSite(const std::string& name, const Files& files = {{"version.txt", "2.1.50"}});
    RunOutcome run();

    Files site(const std::string& name) const;
    std::vector<std::string> temporaryFiles() const { return m_temp->entries(); }
    bool logHas(const std::string& text) const { return progress.m_strLog.find(text) != std::string::npos; }

    RecordingView view;
    ProgressReporter progress{view};

private:
    FtpPeer& m_peer;
    HttpServer m_http;
    std::unique_ptr<PrivateTempFolder> m_temp;
    std::vector<std::unique_ptr<CSiteInfo>> m_sites;
};
