/*
 * Runs the real update against local servers and lets a test look at the result. The constructor
 * publishes a release, addSite fills a folder through the peer and records how to reach it, and
 * run hands those sites to RunUpdate. Call addSite before run, since run takes the sites known at
 * that moment.
 */
#include "tests/upload/RealServerRun.h"

#include "tests/support/TempDir.h"
#include "tests/upload/SiteTree.h"

RealServerRun::RealServerRun(FtpPeer& peer, const GcabCabinet& package, const std::string& versionFile)
    : m_peer(peer)
{
    publish(package, versionFile);
    m_temp = std::make_unique<PrivateTempFolder>();
}

void RealServerRun::publish(const GcabCabinet& package, const std::string& versionFile)
{
    writeFile(m_http.root() / "ormiva" / "version.txt", versionFile);
    package.write(m_http.root() / "ormiva" / "ormiva.cab");
}

CSiteInfo& RealServerRun::addSite(const std::string& name, const Files& files)
{
    m_peer.makeDir(name);
    for (const auto& [path, bytes] : files)
        m_peer.put(name + "/" + path, bytes);
    const ConnectSettings reach = m_peer.connectSettings();
    // Held by pointer, so the reference returned here stays valid when later calls make the vector
    // grow.
    m_sites.push_back(std::make_unique<CSiteInfo>(name, "127.0.0.1", reach.port, 1, reach.user, reach.password, name));
    m_sites.back()->m_protocol = textOf(reach.protocol);
    m_sites.back()->m_encryption = textOf(reach.encryption);
    m_sites.back()->m_tlsPin = reach.tlsPin;
    m_sites.back()->m_hostKey = reach.hostKey;
    return *m_sites.back();
}

RunOutcome RealServerRun::run()
{
    std::vector<CSiteInfo*> sites;
    for (const auto& s : m_sites)
        sites.push_back(s.get());
    return RunUpdate(progress, sites, 0, m_http.url("/ormiva")).outcome;
}

Files RealServerRun::site(const std::string& name) const
{
    return filesUnder(m_peer.home() / name);
}
