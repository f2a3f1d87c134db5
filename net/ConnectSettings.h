#pragma once

#include <optional>
#include <string>
#include <string_view>

// How a link reaches one server: the login, the protocol and, for FTP, whether and how TLS
// protects it, with whatever the user has trusted once.
struct ConnectSettings
{
    enum class Protocol { Ftp, Sftp };
    enum class Encryption {
        None,                // plain FTP
        ExplicitIfAvailable, // AUTH TLS when the server offers it, else plain FTP
        Explicit,            // AUTH TLS or no connection; the data connections are protected too
        Implicit,            // TLS from the first byte
    };

    std::string server;
    std::string user;
    std::string password;
    int port = 21; // 16 bits are used; 0 stands for the protocol's standard port
    bool passive = true;
    Protocol protocol = Protocol::Ftp;
    Encryption encryption = Encryption::None; // FTP only
    // A certificate that does not verify is accepted when its public key has this pin
    // ("sha256//BASE64"); a site with a pin accepts no other key, verified or not.
    std::string tlsPin;
    // The SFTP server's host key fingerprint ("SHA256:BASE64" without padding); without one
    // no SFTP connection is made.
    std::string hostKey;
};

// The words of the site list for these choices. Letter case is ignored; an unknown word gives
// nullopt, never a default.
std::optional<ConnectSettings::Protocol> protocolFromText(std::string_view text);
std::optional<ConnectSettings::Encryption> encryptionFromText(std::string_view text);
const char* textOf(ConnectSettings::Protocol protocol);
const char* textOf(ConnectSettings::Encryption encryption);

// Whether FTP over TLS can use active mode (passive off) with the libcurl in use: 7.87 and 7.88
// open active data connections without TLS, which hangs until a time-out, so such a link is
// refused at once.
bool activeModeWorksOverTls();
