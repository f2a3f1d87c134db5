#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/net/SystemUserPeer.h"
#include "tests/net/ThrowAwayCertificate.h"
#include "tests/support/ServerProcess.h"

// ProFTPD 1.3.8 with its TLS module, the server of Plesk hosts, unpacked by scripts/setup and
// run standalone on a free loopback port with a configuration of its own, for a throw-away system
// user chrooted to the home ("/" as the server names it). In ASCII mode it stores each CR LF as
// LF and keeps a CR that no LF follows.
// With TLS it offers explicit TLS (AUTH TLS) and still takes plain logins, as Plesk's default does.
// With mod_sftp it serves SFTP alone, as hosts that run ProFTPD for SFTP do.
class ProftpdPeer : public SystemUserPeer
{
public:
    struct Options
    {
        ConnectSettings::Encryption tls = ConnectSettings::Encryption::None; // None or Explicit
        // With TLS: the server's certificate; a self-signed one for 127.0.0.1 when none is given.
        std::shared_ptr<const ThrowAwayCertificate> certificate{};
        // Whether an upload may replace an existing file: on, as Plesk sets it; ProFTPD's own
        // default is off, which also refuses a rename onto an existing name.
        bool allowOverwrite = true;
        int connectionsPerAddress = 0; // MaxConnectionsPerHost; 0: no cap
        bool hashes = false; // mod_digest: FEAT offers HASH, XSHA256, XSHA1, XMD5
        // Commands a <Limit> denies to everyone ("MDTM": a host that gives no file times); empty: none.
        std::string deniedCommands{};
        // mod_sftp: SFTP instead of FTP, password logins, a host key made for it (tls is ignored).
        bool sftp = false;
        // <Limit MLSD MLST> DenyAll, as some hosts set it: FEAT still offers MLST, and both are
        // answered "550 Unable to handle command" whether the entry exists or not.
        bool denyMachineListing = false;
        std::string umask = "022"; // Umask: 077 makes every upload 0600
    };

    // A running server, or null with the reason why none can be had here.
    static std::unique_ptr<ProftpdPeer> start(std::string& skipReason, Options options);
    static std::unique_ptr<ProftpdPeer> start(std::string& skipReason);

    explicit ProftpdPeer(Options options);
    ~ProftpdPeer() override;

    int port() const override { return m_port; }
    std::string remoteHome() const override { return "/"; }
    std::string storedText(const std::string& crlfText) const override { return lfText(crlfText); }
    std::string loginRefusal() const override;
    long loginRefusalCode() const override;
    long missingFileCode() const override;
    std::string missingFileText() const override;
    bool isRefusalCode(long code) const override;
    bool listsFolderEntries() const override { return !m_options.denyMachineListing; }
    // With TLS: trusting the server's certificate by its pin; over SFTP its host key.
    ConnectSettings connectSettings() const override;
    const ThrowAwayCertificate* certificate() const { return m_options.certificate.get(); }

    // Every command of every session with the reply's code and text, one line each, as the
    // ExtendedLog writes them: 127.0.0.1 USER "STOR name" 226 "Transfer complete" (PASS shown
    // as "PASS (hidden)", the user "-" before the login).
    std::string log() const override;

private:
    Options m_options;
    std::string m_hostKeyFingerprint; // over SFTP
    int m_port = 0;
    std::unique_ptr<ServerProcess> m_process;
};
