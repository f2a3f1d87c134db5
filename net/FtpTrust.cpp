#include "net/FtpLinkImpl.h"

#include <string_view>
#include <utility>

#include "base/Translation.h"
#include "net/FeatProbe.h"
#include "net/Fingerprint.h"
#include "net/FtpTrust.h"
#include "net/PeerTrustError.h"
#include "net/SecretMask.h"

// How an FTP link trusts its server's certificate: the TLS options of each transfer, the
// handshake-only connections that show a certificate or check it without logging in, and the
// failures a login that met an untrusted certificate, or no TLS at all, raises.

namespace {

// A pin that no public key can have: the handshake-only connections end at the pin check,
// after the certificate was seen and before anything of the login is sent.
constexpr const char* kUnmatchablePin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// The settings of a handshake-only connection: nothing of the login to give away.
ConnectSettings withoutLogin(ConnectSettings settings)
{
    settings.user.clear();
    settings.password.clear();
    settings.netrcFile.clear();
    return settings;
}

} // namespace

bool isPublicKeyPin(const std::string& text)
{
    constexpr std::string_view prefix = "sha256//";
    if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (std::size_t i = prefix.size(); i < text.size(); ++i) {
        const char c = text[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
              || c == '='))
            return false;
    }
    return true;
}

PeerIdentity certificateOf(CURL* easy, const std::string& server)
{
    PeerIdentity identity;
    identity.kind = PeerIdentity::Kind::Certificate;
    identity.server = server;
    curl_certinfo* chain = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &chain) != CURLE_OK || chain == nullptr || chain->num_of_certs < 1)
        return identity;
    const std::pair<const char*, std::string*> fields[] = {
        {"Subject:", &identity.subject},
        {"Issuer:", &identity.issuer},
        {"Start date:", &identity.validFrom},
        {"Expire date:", &identity.validUntil},
    };
    for (curl_slist* item = chain->certinfo[0]; item != nullptr; item = item->next) {
        const std::string line = item->data;
        for (const auto& [label, field] : fields) {
            if (line.rfind(label, 0) == 0)
                *field = line.substr(std::string_view(label).size());
        }
        if (line.rfind("Cert:", 0) == 0)
            identity.fingerprint = publicKeyPin(line.substr(5));
    }
    return identity;
}

PeerIdentity FtpLink::Impl::identify(const ConnectSettings& settings, const TransferLimits& limits)
{
    if (settings.encryption == ConnectSettings::Encryption::None)
        throw TransferError(CURLE_USE_SSL_FAILED,
                            filled(translated("net", "The site reaches %1 over plain FTP (\"Only use plain FTP "
                                                     "(insecure)\"): there is no certificate"),
                                   {settings.server}));
    const PeerIdentity identity = showCertificate(settings, limits);
    if (!settings.tlsPin.empty()) {
        if (identity.fingerprint != settings.tlsPin)
            throw PeerTrustError(PeerTrustError::Problem::Changed, identity, settings.tlsPin);
        return identity;
    }
    Impl check(withoutLogin(settings), limits, Handshake::CheckCertificate);
    const CURLcode result = check.shakeHands();
    if (result == CURLE_PEER_FAILED_VERIFICATION)
        throw PeerTrustError(PeerTrustError::Problem::Unverified, identity, {}, check.m_channel->errorText());
    if (result != CURLE_OK)
        throw check.describeLoginFailure(result);
    return identity;
}

PeerIdentity FtpLink::Impl::showCertificate(const ConnectSettings& settings, const TransferLimits& limits)
{
    Impl show(withoutLogin(settings), limits, Handshake::ShowCertificate);
    const CURLcode result = show.shakeHands();
    if (result != CURLE_OK)
        throw show.describeLoginFailure(result);
    PeerIdentity identity = certificateOf(show.m_channel->easy(), settings.server);
    if (identity.fingerprint.empty())
        throw TransferError(CURLE_SSL_CERTPROBLEM, settings.server + " showed no certificate that could be read");
    return identity;
}

CURLcode FtpLink::Impl::shakeHands()
{
    prepare(m_rootUrl);
    curl_easy_setopt(m_channel->easy(), CURLOPT_NOBODY, 1L);
    const CURLcode result = m_channel->run();
    // The unmatchable pin stops every handshake that got as far as the certificate.
    if (result == CURLE_SSL_PINNEDPUBKEYNOTMATCH)
        return CURLE_OK;
    return result == CURLE_OK ? CURLE_USE_SSL_FAILED : result;
}

void FtpLink::Impl::setTlsOptions(CURL* e) const
{
    using Encryption = ConnectSettings::Encryption;
    if (m_settings.encryption == Encryption::None)
        return;
    // TLS is required, as for explicit; plain FTP only for a login of a site that trusts no pin
    // at a server that did not know AUTH at all. Any other refusal (a 504 from a server whose
    // FEAT offers AUTH TLS) or a failed handshake may be an attacker's doing: no login then.
    if (loginInClear()) {
        curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
        return;
    }
    curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(e, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    // TLS 1.2 exactly: with TLS 1.3 libcurl 7.88 resumes the control connection's session for one
    // data connection only, so a server that requires resumption (vsftpd's default) refuses
    // the second upload with "522 SSL connection failed: session reuse required".
    curl_easy_setopt(e, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    const char* pin = m_handshake == Handshake::Login ? m_settings.tlsPin.c_str() : kUnmatchablePin;
    if (pin[0] != '\0')
        curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pin);
    // A pinned key is the whole of the trust: the CA and the host name no longer matter.
    const bool verify = m_handshake == Handshake::CheckCertificate
        || (m_handshake == Handshake::Login && m_settings.tlsPin.empty());
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (m_handshake == Handshake::ShowCertificate)
        curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
}

void FtpLink::Impl::refuseCertificate(const std::string& reason) const
{
    // A second handshake, with nothing checked, shows what the server presented.
    const PeerIdentity identity = showCertificate(m_settings, m_channel->limits());
    if (m_settings.tlsPin.empty())
        throw PeerTrustError(PeerTrustError::Problem::Unverified, identity, {}, reason);
    throw PeerTrustError(PeerTrustError::Problem::Changed, identity, m_settings.tlsPin);
}

bool FtpLink::Impl::authUnknown() const
{
    bool asked = false;
    bool loginFirst = false;
    for (const FtpReplies::Exchange& exchange : m_replies->exchanges()) {
        if (exchange.command.rfind("AUTH ", 0) != 0)
            continue;
        if (exchange.code != 500 && exchange.code != 502 && exchange.code != 530)
            return false;
        asked = true;
        loginFirst = loginFirst || exchange.code == 530;
    }
    // A 530 ("Please login with USER and PASS") is vsftpd's answer where it has no TLS, but a
    // server that refuses it only until a login would say the same: its FEAT tells them apart.
    if (asked && loginFirst)
        return featOffersAuth(m_settings.server, m_settings.port == 0 ? 21 : m_settings.port, m_channel->limits())
            == false;
    return asked;
}

bool FtpLink::Impl::tlsAccepted() const
{
    if (m_settings.encryption == ConnectSettings::Encryption::Implicit)
        return true;
    for (const FtpReplies::Exchange& exchange : m_replies->exchanges()) {
        // libcurl goes on in TLS after either of these answers to AUTH, and only then.
        if (exchange.command.rfind("AUTH ", 0) == 0 && (exchange.code == 234 || exchange.code == 334))
            return true;
    }
    return false;
}

bool FtpLink::Impl::loginInClear() const
{
    using Encryption = ConnectSettings::Encryption;
    return m_settings.encryption == Encryption::None
        || (m_settings.encryption == Encryption::ExplicitIfAvailable && m_plainChosen && m_handshake == Handshake::Login
            && m_settings.tlsPin.empty() && !m_encrypted && !m_settings.tlsSpoken);
}

TransferError FtpLink::Impl::describeLoginFailure(CURLcode result) const
{
    using Encryption = ConnectSettings::Encryption;
    const auto& exchanges = m_replies->exchanges();
    if (result == CURLE_USE_SSL_FAILED) {
        std::string answer;
        for (const FtpReplies::Exchange& exchange : exchanges) {
            if (exchange.command.rfind("AUTH ", 0) == 0 && exchange.code != 0) {
                answer = " (" + exchange.command + ": " + withoutSecret(exchange.text, m_settings.password) + ")";
                break;
            }
        }
        const std::string change = m_handshake != Handshake::Login ? translated("net", "There is no certificate to trust")
            : m_settings.encryption == Encryption::Explicit
            ? translated("net", "The site's Encryption setting is \"Require explicit FTP over TLS\": choose \"Use "
                                "explicit FTP over TLS if available\" or \"Only use plain FTP (insecure)\" in the site "
                                "editor to log in without encryption")
            : m_settings.encryption == Encryption::ExplicitIfAvailable && m_settings.tlsSpoken
            ? translated("net", "The site's Encryption setting is \"Use explicit FTP over TLS if available\", and an "
                                "earlier connection of this update spoke TLS with this server: this one is not made "
                                "without it")
            : m_settings.encryption == Encryption::ExplicitIfAvailable && m_settings.tlsPin.empty()
            ? translated("net", "The site's Encryption setting is \"Use explicit FTP over TLS if available\", which "
                                "logs in without encryption only at a server that has no TLS at all: choose \"Only use "
                                "plain FTP (insecure)\" in the site editor to log in without encryption")
            : translated("net", "The site trusts a pinned certificate of this server (TlsPin): remove the pin, or choose "
                                "\"Only use plain FTP (insecure)\" in the site editor, to log in without encryption");
        return TransferError(result, filled(translated("net", "%1 does not offer FTP over TLS%2. %3"),
                                            {m_settings.server, answer, change}));
    }
    TransferError failure = describe(result);
    std::string hint;
    if (m_settings.encryption == Encryption::Implicit && result == CURLE_SSL_CONNECT_ERROR)
        hint = " (the site's Encryption is \"Require implicit FTP over TLS\": the server must speak TLS from the first "
               "byte, usually on port 990)";
    if (m_settings.encryption == Encryption::ExplicitIfAvailable && result == CURLE_SSL_CONNECT_ERROR)
        hint = " (the site's Encryption is \"Use explicit FTP over TLS if available\": a TLS handshake that fails is "
               "never passed by logging in without encryption; choose \"Only use plain FTP (insecure)\" for that)";
    // OpenSSL's words for a record that is no TLS: a server that ends the session over a failure
    // of its own writes its last reply in plain text even on a TLS connection (vsftpd's "500 OOPS:
    // cannot change directory" when the user's home cannot be entered), and that reply is lost.
    if (result == CURLE_RECV_ERROR && tlsAccepted()
        && std::string_view(m_channel->errorText()).find("wrong version number") != std::string_view::npos) {
        // The command it answered so, by its verb alone: PASS carries the password.
        std::string command = translated("net", "a command");
        for (const FtpReplies::Exchange& exchange : exchanges) {
            if (!exchange.command.empty() && exchange.code == 0)
                command = exchange.command.substr(0, exchange.command.find(' '));
        }
        hint = " ("
            + filled(translated("net", "%1 answered %2 without TLS: the server ended the session over a failure of "
                                       "its own, as vsftpd does when the user's home folder cannot be entered; the "
                                       "server's log says why"),
                     {m_settings.server, command})
            + ")";
    }
    const bool greeted = !exchanges.empty() && exchanges.front().code != 0;
    if (m_settings.encryption != Encryption::Implicit && result == CURLE_OPERATION_TIMEDOUT && !greeted)
        hint = " (the server sent no greeting: one that speaks TLS from the first byte needs the Encryption setting "
               "\"Require implicit FTP over TLS\")";
    if (hint.empty())
        return failure;
    return failure.retold(failure.text() + hint);
}
