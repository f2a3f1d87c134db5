#pragma once

#include <memory>
#include <string>

#include "net/ConnectSettings.h"
#include "net/FtpLink.h"
#include "net/PeerIdentity.h"

class CSiteInfo;
class TransferSession;

// The way from a site of the list to a connection, shared by the run, Verify and the trust
// command, so that all of them reach a server the same way and judge its identity alike.

// The site's values for the transfer layer; an empty Protocol or Encryption means its default.
// A text this build does not know raises TransferError ("Unknown encryption setting X for site
// NAME"): such a site is never reached over plain FTP by mistake.
ConnectSettings connectSettingsOf(const CSiteInfo& site);
// Logs in to the site; raises TransferError, or PeerTrustError for an untrusted certificate or
// host key (nothing but the handshake reached the server then).
std::unique_ptr<FtpLink> connectSite(TransferSession& session, const CSiteInfo& site);
// The same link before its login, for one that logs in while others work (FtpLink::beginLogin).
std::unique_ptr<FtpLink> prepareSiteLink(TransferSession& session, const CSiteInfo& site);
// The site's certificate or host key, without logging in; see TransferSession::identifyPeer.
PeerIdentity identifySite(TransferSession& session, const CSiteInfo& site);
// Stores the identity's fingerprint in the site (TlsPin or HostKey), which then trusts it.
void trustPeer(CSiteInfo& site, const PeerIdentity& identity);
