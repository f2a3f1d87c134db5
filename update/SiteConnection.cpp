/*
 * Turns a site of the list into transfer settings and opens links with them. Both forms of
 * connectSite, prepareSiteLink and identifySite build their settings in connectSettingsOf, so a
 * protocol or encryption text it does not know raises before the session is asked for anything. A
 * fingerprint the user accepts goes into the site through trustPeer and reaches the next login
 * because the settings are then built anew from the site.
 */
#include "update/SiteConnection.h"

#include <curl/curl.h>

#include "base/LocalFile.h"
#include "base/SecretWipe.h"
#include "base/Translation.h"
#include "net/PeerTrustError.h"
#include "net/TransferError.h"
#include "net/TransferSession.h"
#include "sites/CSiteInfo.h"

ConnectSettings connectSettingsOf(const CSiteInfo& site)
{
    ConnectSettings settings;
    settings.server = site.m_strServer;
    settings.user = site.m_strUser;
    settings.password = site.m_strPassword;
    settings.port = site.m_nPort;
    settings.passive = site.m_bPassive != 0;
    // An empty text means the default, as an empty key of the site list does.
    const auto protocol = protocolFromText(site.m_protocol.empty() ? "ftp" : site.m_protocol);
    if (!protocol)
        throw TransferError(CURLE_UNSUPPORTED_PROTOCOL,
                            filled(translated("update", "Unknown protocol setting %1 for site %2"),
                                   {site.m_protocol, site.m_strName}));
    settings.protocol = *protocol;
    // SFTP has no use for the FTP encryption choice: whatever it says is left alone.
    if (settings.protocol == ConnectSettings::Protocol::Ftp) {
        // Only an FTP site is checked here: an SFTP site with an unknown encryption text still
        // gets its settings, while an FTP site with the same text raises.
        const auto encryption = encryptionFromText(site.m_encryption.empty() ? "none" : site.m_encryption);
        if (!encryption)
            throw TransferError(CURLE_UNSUPPORTED_PROTOCOL,
                                filled(translated("update", "Unknown encryption setting %1 for site %2"),
                                       {site.m_encryption, site.m_strName}));
        settings.encryption = *encryption;
    }
    // Both stored fingerprints are passed on whatever the protocol; trustPeer fills the one that
    // fits the identity shown.
    settings.tlsPin = site.m_tlsPin;
    settings.hostKey = site.m_hostKey;
    // Without a home folder the field keeps its default, rather than naming a path that starts at
    // /.ssh.
    if (const std::string home = userHomeFolder(); !home.empty())
        settings.knownHostsFile = home + "/.ssh/known_hosts";
    settings.netrcFile = site.m_netrcFile;
    return settings;
}

std::unique_ptr<FtpLink> connectSite(TransferSession& session, const CSiteInfo& site,
                                     const std::function<void()>& beforeClearLogin)
{
    ConnectSettings settings = connectSettingsOf(site);
    settings.beforeClearLogin = beforeClearLogin;
    try {
        std::unique_ptr<FtpLink> link = session.connect(settings);
        wipeSecret(settings.password); // the link has its own
        return link;
    } catch (...) {
        // The local copy of the password is wiped on the failing path too. The bare throw keeps
        // the exception's type, which the other connectSite needs to catch PeerTrustError.
        wipeSecret(settings.password);
        throw;
    }
}

std::unique_ptr<FtpLink> connectSite(TransferSession& session, CSiteInfo& site, const TrustQuestion& ask,
                                     const std::function<void()>& beforeClearLogin)
{
    // Told once, however often the login is tried.
    bool told = false;
    // Both login attempts get this wrapper and share told by reference, so a warning given in the
    // first is not repeated in the second.
    const std::function<void()> tellOnce = [&] {
        if (!told && beforeClearLogin) {
            told = true;
            beforeClearLogin();
        }
    };
    try {
        // A function without parameters cannot become a TrustQuestion, so this picks the form
        // above that asks nothing, not this one again.
        return connectSite(session, site, tellOnce);
    } catch (const PeerTrustError& untrusted) {
        // Tested from left to right: ask is called only when it is set and the identity has not
        // changed. In the other cases, and after a no, the caught error goes on to the caller.
        if (!ask || untrusted.problem() == PeerTrustError::Problem::Changed || !ask(site, untrusted))
            throw;
        // Must come before the second login, which reads the fingerprint from site.
        trustPeer(site, untrusted.identity());
    }
    // Outside the try, so a server that is refused again raises to the caller instead of asking a
    // second time.
    return connectSite(session, site, tellOnce);
}

std::unique_ptr<FtpLink> prepareSiteLink(TransferSession& session, const CSiteInfo& site, bool tlsSpoken)
{
    ConnectSettings settings = connectSettingsOf(site);
    settings.tlsSpoken = tlsSpoken;
    std::unique_ptr<FtpLink> link = session.prepareLink(settings);
    wipeSecret(settings.password); // the link has its own
    return link;
}

void askWhileWaiting(TransferSession& session, const WaitHook& whileWaiting, bool& abandoned)
{
    // Without a hook the session keeps the waits it has, and abandoned is not touched.
    if (!whileWaiting)
        return;
    session.setWaitHook([whileWaiting, &abandoned](bool sendingFile) {
        const WaitAnswer answer = whileWaiting(sendingFile);
        // Once true it stays true, even if a later wait is answered with GoOn, so the caller can
        // still tell why something failed.
        abandoned = abandoned || answer == WaitAnswer::Abandon;
        return answer;
    });
}

PeerIdentity identifySite(TransferSession& session, const CSiteInfo& site)
{
    return session.identifyPeer(connectSettingsOf(site));
}

void trustPeer(CSiteInfo& site, const PeerIdentity& identity)
{
    // Only the field of the identity's kind is replaced; a fingerprint of the other kind stays in
    // the site.
    if (identity.kind == PeerIdentity::Kind::HostKey)
        site.m_hostKey = identity.fingerprint;
    else
        site.m_tlsPin = identity.fingerprint;
}

std::string untrustedPeerText(const PeerTrustError& untrusted)
{
    const PeerIdentity& identity = untrusted.identity();
    const bool certificate = identity.kind == PeerIdentity::Kind::Certificate;
    std::string text;
    switch (untrusted.problem()) {
    case PeerTrustError::Problem::Unverified:
        text = filled(certificate ? translated("update", "The certificate of %1 could not be verified: %2.")
                                  : translated("update", "The host key of %1 could not be verified: %2."),
                      {identity.server, untrusted.reason()});
        break;
    case PeerTrustError::Problem::Unknown:
        text = filled(certificate ? translated("update", "The certificate of %1 is not known yet.")
                                  : translated("update", "The host key of %1 is not known yet."),
                      {identity.server});
        break;
    case PeerTrustError::Problem::Changed:
        // The text names the old fingerprint; "this one" is the new one, which stands in the lines
        // added below.
        text = filled(certificate
                          ? translated("update", "The certificate of %1 has changed: the site trusts %2, the server "
                                                 "now shows this one.")
                          : translated("update", "The host key of %1 has changed: the site trusts %2, the server now "
                                                 "shows this one."),
                      {identity.server, untrusted.trusted()});
        break;
    }
    if (!certificate)
        return text + "\n\n"
            + filled(translated("update", "Key type: %1\nFingerprint: %2"), {identity.keyType, identity.fingerprint});
    return text + "\n\n"
        + filled(translated("update", "Subject: %1\nIssuer: %2\nValid from: %3\nValid until: %4\nPin: %5"),
                 {identity.subject, identity.issuer, identity.validFrom, identity.validUntil, identity.fingerprint});
}
