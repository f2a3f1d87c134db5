#pragma once

#include <string>
#include <string_view>
#include <vector>

// What the user's OpenSSH known_hosts file says of one server: read only, never written, so a
// key the user has trusted with ssh is trusted here too, and one ssh would refuse is refused.

// A key a known_hosts line gives for the server.
struct KnownHostKey
{
    bool revoked = false; // a "@revoked" line: this key must never be taken
    std::string type;     // as the key names itself: "ssh-ed25519", "ecdsa-sha2-nistp256", ...
    std::string fingerprint; // "SHA256:..." as ssh-keygen -l shows it
};

// The keys the file's lines give for host at port: plain names and patterns ("*", "?", "!" to
// exclude), "[host]:port" for a port other than 22, and names hashed as ssh's HashKnownHosts
// writes them ("|1|salt|hash"). Lines of certificate authorities, and lines out of form, name
// no key of the server's.
std::vector<KnownHostKey> knownHostKeys(std::string_view knownHosts, const std::string& host, int port);

// The type a key blob (as a server sends it) names itself by, its first field; empty when it
// names none.
std::string sshKeyType(std::string_view blob);

enum class KnownHostVerdict {
    Unknown,   // the file names no key of that type for the server
    Trusted,   // it names the key the server showed
    Revoked,   // it names the key the server showed as revoked
    Different, // it names another key of that type for the server
};

// What the keys the file gives for a server say of the key it showed (its type as the file names
// types, and its fingerprint).
KnownHostVerdict judgeHostKey(const std::vector<KnownHostKey>& known, const std::string& type,
                              const std::string& fingerprint);
