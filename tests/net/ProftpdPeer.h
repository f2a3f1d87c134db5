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
    std::string loginRefusal() const override { return "530 Login incorrect."; }
    // With TLS: trusting the server's certificate by its pin.
    ConnectSettings connectSettings() const override;
    const ThrowAwayCertificate* certificate() const { return m_options.certificate.get(); }

    // Every command of every session with the reply's code and text, one line each, as the
    // ExtendedLog writes them: 127.0.0.1 USER "STOR name" 226 "Transfer complete" (PASS shown
    // as "PASS (hidden)", the user "-" before the login).
    std::string log() const override;

private:
    Options m_options;
    int m_port = 0;
    std::unique_ptr<ServerProcess> m_process;
};
