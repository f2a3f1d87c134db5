#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/net/SystemUserPeer.h"
#include "tests/net/ThrowAwayCertificate.h"
#include "tests/support/ServerProcess.h"

// Debian's vsftpd, run standalone on a free loopback port with a configuration of its own, for
// a throw-away system user whose home is a temporary folder. vsftpd stores text uploads as they
// arrive, so what lands on its disk is what went over the wire. With TLS it takes logins and
// data only over TLS: explicit (AUTH TLS) or implicit (TLS from the first byte).
class VsftpdPeer : public SystemUserPeer
{
public:
    struct Options
    {
        ConnectSettings::Encryption tls = ConnectSettings::Encryption::None; // None, Explicit or Implicit
        // With TLS: the server's certificate; a self-signed one for 127.0.0.1 when none is given.
        std::shared_ptr<const ThrowAwayCertificate> certificate{};
        int idleSeconds = 0; // how long a session may idle before vsftpd ends it; 0: its default
        // hide_file, as some hosts set it ("{.ht*}"): matching names are left out of every
        // listing, "LIST -a" too, and still answer SIZE, RETR and DELE. Empty: none hidden.
        std::string hideFiles{};
        int maxBytesPerSecond = 0; // local_max_rate: each transfer's pace; 0: unbounded
        std::string localUmask = "022"; // local_umask: 077 makes every upload 0600
        bool chmodEnable = true;        // chmod_enable: off refuses SITE CHMOD
        std::string denyFile = {};      // deny_file: "{.htaccess}" refuses every command on such names
    };

    // A running server, or null with the reason why none can be had here.
    static std::unique_ptr<VsftpdPeer> start(std::string& skipReason, Options options);
    static std::unique_ptr<VsftpdPeer> start(std::string& skipReason);

    explicit VsftpdPeer(Options options);
    ~VsftpdPeer() override;

    int port() const override { return m_port; }
    std::string storedText(const std::string& crlfText) const override { return crlfText; }
    bool listsFolderEntries() const override { return false; } // its FEAT has no MLST
    std::string loginRefusal() const override { return "530 Login incorrect."; }
    // With TLS: trusting the server's certificate by its pin.
    ConnectSettings connectSettings() const override;
    const ThrowAwayCertificate* certificate() const { return m_options.certificate.get(); }

    // Every command and reply of every session, as vsftpd logs them (PASS shown as "<password>").
    std::string log() const override;

private:
    Options m_options;
    int m_port = 0;
    std::unique_ptr<ServerProcess> m_process;
};
