#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/net/SystemUserPeer.h"
#include "tests/net/ThrowAwayCertificate.h"
#include "tests/support/ServerProcess.h"

// Pure-FTPd 1.0.50, the server of cPanel hosts, unpacked by scripts/setup and run standalone on
// a free loopback port for a throw-away system user, chrooted to the user's home as cPanel does:
// the server names that home "/". In ASCII mode it stores uploads without any CR (also one that
// no LF follows). Its existence check (NLST of a file) answers 550 whether the file is there or
// not; SIZE, MLST and MLSD answer truly. With TLS it offers explicit TLS (AUTH TLS) and still
// takes plain logins, as cPanel's default does; it has no implicit TLS.
class PureFtpdPeer : public SystemUserPeer
{
public:
    struct Options
    {
        ConnectSettings::Encryption tls = ConnectSettings::Encryption::None; // None or Explicit
        // With TLS: the server's certificate; a self-signed one for 127.0.0.1 when none is given.
        std::shared_ptr<const ThrowAwayCertificate> certificate{};
        int connectionsPerAddress = 0; // how many sessions one client address may hold; 0: no cap
        bool refusesRenames = false;   // RNFR/RNTO refused, as some hosts set
        bool refusesDotFiles = false;  // no file or folder whose name starts with a dot may be written
        std::string umask = {};        // -U FILES:FOLDERS: "177:077" makes every upload 0600
    };

    // A running server, or null with the reason why none can be had here.
    static std::unique_ptr<PureFtpdPeer> start(std::string& skipReason, Options options);
    static std::unique_ptr<PureFtpdPeer> start(std::string& skipReason);

    explicit PureFtpdPeer(Options options);
    ~PureFtpdPeer() override;

    int port() const override { return m_port; }
    std::string remoteHome() const override { return "/"; }
    std::string storedText(const std::string& crlfText) const override;
    std::string loginRefusal() const override { return "530 Login authentication failed"; }
    // With TLS: trusting the server's certificate by its pin.
    ConnectSettings connectSettings() const override;
    const ThrowAwayCertificate* certificate() const { return m_options.certificate.get(); }

    // Pure-FTPd logs sessions (logins, commands) only to syslog, which a test machine need not
    // have: this is its transfer log instead, one line per file sent or received
    // ("[]created /PATH 226 USER SIZE"). Logins do not show in it.
    std::string log() const override;

private:
    Options m_options;
    int m_port = 0;
    std::unique_ptr<ServerProcess> m_process;
};
