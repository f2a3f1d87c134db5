#pragma once

#include <curl/curl.h>
#include <functional>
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
        ExplicitIfAvailable, // AUTH TLS; plain FTP only where the server has none (500, 502; 530 and no AUTH in FEAT)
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
    // Where the site holds no host key: the user's OpenSSH known_hosts file, read only. A key it
    // gives for the server and port is trusted; one it revokes, or another key of the same type
    // it gives, is refused. Empty: none is read.
    std::string knownHostsFile;
    // Not empty: the password is not ours; libcurl reads the entry of this server and user from
    // that netrc file, and password is not used.
    std::string netrcFile;
    // An earlier connection of the same site spoke TLS: explicit-if-available then falls back to
    // plain FTP nowhere, since a server that now claims not to know AUTH is not to be believed.
    bool tlsSpoken = false;
    // Called once a link, just before its login goes out without encryption (plain FTP, or
    // explicit-if-available at a server that does not know AUTH): the password is about to
    // cross the network in clear.
    std::function<void()> beforeClearLogin;
};

// The words of the site list for these choices. Letter case is ignored; an unknown word gives
// nullopt, never a default.
std::optional<ConnectSettings::Protocol> protocolFromText(std::string_view text);
std::optional<ConnectSettings::Encryption> encryptionFromText(std::string_view text);
const char* textOf(ConnectSettings::Protocol protocol);
const char* textOf(ConnectSettings::Encryption encryption);
// The port a server usually listens on for these choices: 22 for SFTP, 990 for implicit TLS, else 21.
int standardPort(ConnectSettings::Protocol protocol, ConnectSettings::Encryption encryption);

// The login of every transfer of a link: the user and password, or the netrc file to take the
// password from. libcurl reads the file only while no user name is set as an option, so then the
// user goes into the address (see serverRootUrl), which makes that login's entry the one taken.
void setLogin(CURL* easy, const ConnectSettings& settings);
// The user the server's address names: only with a netrc file.
std::string userInUrl(const ConnectSettings& settings);

// Whether FTP over TLS can use active mode (passive off) with the libcurl in use: 7.87 and 7.88
// open active data connections without TLS, which hangs until a time-out, so such a link is
// refused at once.
bool activeModeWorksOverTls();
