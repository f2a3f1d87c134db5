#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/net/SystemUserPeer.h"
#include "tests/support/ServerProcess.h"

// Debian's OpenSSH sshd on a free loopback port, with a host key made for it, serving only
// internal-sftp to a throw-away user who logs in with a password. SFTP stores every byte as
// sent.
class SshdPeer : public SystemUserPeer
{
public:
    struct Options
    {
        std::string umask = {}; // internal-sftp -u: 077 makes every upload 0600; empty: the user's own
        std::string deniedRequests = {}; // internal-sftp -P: "setstat,fsetstat" refuses every change of mode
    };

    // A running server, or null with the reason why none can be had here.
    static std::unique_ptr<SshdPeer> start(std::string& skipReason, Options options);
    static std::unique_ptr<SshdPeer> start(std::string& skipReason);

    explicit SshdPeer(Options options);
    ~SshdPeer() override;

    int port() const override { return m_port; }
    // SFTP has no ASCII mode: the link itself sends text with LF line ends.
    std::string storedText(const std::string& crlfText) const override;
    std::string loginRefusal() const override { return "Authentication failure"; }
    long loginRefusalCode() const override;
    long missingFileCode() const override;
    std::string missingFileText() const override { return "Could not open remote file for reading"; }
    bool isRefusalCode(long code) const override;
    ConnectSettings connectSettings() const override; // with the host key trusted

    // The host key's fingerprint as `ssh-keygen -lf` prints it ("SHA256:...").
    const std::string& hostKeyFingerprint() const { return m_fingerprint; }
    // The host key as a known_hosts line gives it: "ssh-ed25519 AAAA...".
    std::string hostKeyLine() const;
    // What sshd said about every connection ("Accepted password for ...").
    std::string log() const override;

private:
    std::string m_fingerprint;
    int m_port = 0;
    std::unique_ptr<ServerProcess> m_process;
};

// A fresh ed25519 key's fingerprint, for a site that trusts some other server.
std::string otherHostKeyFingerprint();
// A new host key pair of that type at path (and path.pub), in PEM where an RSA key; its
// fingerprint as ssh-keygen shows it ("SHA256:...").
std::string makeSshHostKey(const std::filesystem::path& path, const std::string& type);
