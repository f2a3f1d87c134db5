#include "net/ConnectSettings.h"

#include <algorithm>
#include <cstddef>
#include <curl/curl.h>
#include <utility>

#include "base/AsciiCase.h"

namespace {

using Protocol = ConnectSettings::Protocol;
using Encryption = ConnectSettings::Encryption;

constexpr std::pair<Protocol, const char*> kProtocols[] = {{Protocol::Ftp, "ftp"}, {Protocol::Sftp, "sftp"}};
constexpr std::pair<Encryption, const char*> kEncryptions[] = {
    {Encryption::None, "none"},
    {Encryption::ExplicitIfAvailable, "explicit-if-available"},
    {Encryption::Explicit, "explicit"},
    {Encryption::Implicit, "implicit"},
};

template <typename Choice, std::size_t N>
std::optional<Choice> choiceOf(std::string_view text, const std::pair<Choice, const char*> (&choices)[N])
{
    for (const auto& [choice, word] : choices) {
        if (sameIgnoringAsciiCase(text, word))
            return choice;
    }
    return std::nullopt;
}

template <typename Choice, std::size_t N>
const char* wordOf(Choice choice, const std::pair<Choice, const char*> (&choices)[N])
{
    for (const auto& [known, word] : choices) {
        if (known == choice)
            return word;
    }
    return "";
}

} // namespace

std::optional<ConnectSettings::Protocol> protocolFromText(std::string_view text)
{
    return choiceOf(text, kProtocols);
}

std::optional<ConnectSettings::Encryption> encryptionFromText(std::string_view text)
{
    return choiceOf(text, kEncryptions);
}

const char* textOf(ConnectSettings::Protocol protocol)
{
    return wordOf(protocol, kProtocols);
}

const char* textOf(ConnectSettings::Encryption encryption)
{
    return wordOf(encryption, kEncryptions);
}

int standardPort(ConnectSettings::Protocol protocol, ConnectSettings::Encryption encryption)
{
    if (protocol == Protocol::Sftp)
        return 22;
    return encryption == Encryption::Implicit ? 990 : 21;
}

bool activeModeWorksOverTls()
{
    const unsigned version = curl_version_info(CURLVERSION_NOW)->version_num;
    return version < 0x075700 || version >= 0x080000;
}

void setLogin(CURL* easy, const ConnectSettings& settings)
{
    if (settings.netrcFile.empty()) {
        curl_easy_setopt(easy, CURLOPT_USERNAME, settings.user.c_str());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, settings.password.c_str());
        return;
    }
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
    curl_easy_setopt(easy, CURLOPT_NETRC_FILE, settings.netrcFile.c_str());
}

std::string userInUrl(const ConnectSettings& settings)
{
    return settings.netrcFile.empty() ? std::string() : settings.user;
}
