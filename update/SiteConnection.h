#pragma once

#include <functional>
#include <memory>
#include <string>

#include "net/ConnectSettings.h"
#include "net/FtpLink.h"
#include "net/PeerIdentity.h"
#include "net/WaitHook.h"

class CSiteInfo;
class PeerTrustError;
class TransferSession;

// The way from a site of the list to a connection, shared by the run, Verify and the trust
// command, so that all of them reach a server the same way and judge its identity alike.

// The site's values for the transfer layer; an empty Protocol or Encryption means its default.
// A text this build does not know raises TransferError ("Unknown encryption setting X for site
// NAME"): such a site is never reached over plain FTP by mistake.
ConnectSettings connectSettingsOf(const CSiteInfo& site);
// Logs in to the site; raises TransferError, or PeerTrustError for an untrusted certificate or
// host key (nothing but the handshake reached the server then).
// beforeClearLogin: called just before a login goes out without encryption (see ConnectSettings).
std::unique_ptr<FtpLink> connectSite(TransferSession& session, const CSiteInfo& site,
                                     const std::function<void()>& beforeClearLogin = {});

// Asked when a server shows a certificate that does not verify or a host key the site has never
// trusted (never for one that changed): true trusts it for this site. The windows show what
// untrusted names and ask the user; the engine knows no windows.
using TrustQuestion = std::function<bool(const CSiteInfo& site, const PeerTrustError& untrusted)>;

// connectSite, but a server the site does not trust yet is put to ask (when given) once: yes
// stores its fingerprint in site (trustPeer) and logs in again; no raises the PeerTrustError. A
// changed certificate or host key is never put to ask: it raises, naming both.
std::unique_ptr<FtpLink> connectSite(TransferSession& session, CSiteInfo& site, const TrustQuestion& ask,
                                     const std::function<void()>& beforeClearLogin = {});
// The same link before its login, for one that logs in while others work (FtpLink::beginLogin).
// tlsSpoken: an earlier connection of this site spoke TLS, so this one never falls back to plain FTP.
std::unique_ptr<FtpLink> prepareSiteLink(TransferSession& session, const CSiteInfo& site, bool tlsSpoken = false);
// Hands the session's waits to whileWaiting, when there is one, and sets abandoned once it has
// answered Abandon: whatever fails after that is the abandonment's doing. abandoned must outlive
// the session's waits.
void askWhileWaiting(TransferSession& session, const WaitHook& whileWaiting, bool& abandoned);
// The site's certificate or host key, without logging in; see TransferSession::identifyPeer.
PeerIdentity identifySite(TransferSession& session, const CSiteInfo& site);
// Stores the identity's fingerprint in the site (TlsPin or HostKey), which then trusts it.
void trustPeer(CSiteInfo& site, const PeerIdentity& identity);

// What a server the site does not trust showed, as lines for the user to judge before trusting
// it: why it is not trusted, then the certificate's subject, issuer, dates and pin, or the host
// key's type and fingerprint. Lines end with "\n"; there is none after the last.
std::string untrustedPeerText(const PeerTrustError& untrusted);
