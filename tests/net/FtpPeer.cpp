/*
 * Builds default connection settings from a server's own user, password and port, and turns CR LF
 * text into what an LF server stores.
 */
#include "tests/net/FtpPeer.h"

ConnectSettings FtpPeer::connectSettings() const
{
    ConnectSettings settings;
    settings.server = "127.0.0.1";
    settings.user = user();
    settings.password = password();
    settings.port = port();
    settings.passive = true;
    return settings;
}

std::string FtpPeer::lfText(const std::string& crlfText)
{
    std::string stored;
    for (std::size_t i = 0; i < crlfText.size(); ++i) {
        // Only a CR right before an LF is dropped: "a\r\nb\rc" becomes "a\nb\rc".
        if (crlfText[i] == '\r' && i + 1 < crlfText.size() && crlfText[i + 1] == '\n')
            continue;
        stored.push_back(crlfText[i]);
    }
    return stored;
}
