/*
 * Runs a ProFTPD server for tests, over FTP, FTP with TLS or SFTP, and tells them how to connect
 * and which refusals to expect. start checks that a server can be had before the constructor
 * writes a configuration from the options and launches the program through startOnFreePort. The
 * options stay with the object, since the later answers about codes, texts and connection settings
 * depend on them. The configuration, the logs and the SFTP host key live in the peer's folder.
 */
#include "tests/net/ProftpdPeer.h"

#include <curl/curl.h>
#include <fstream>
#include <vector>

#include "tests/net/LoopbackPort.h"
#include "tests/net/SshdPeer.h"
#include "tests/net/UnpackedServer.h"

namespace {
const UnpackedServer kProftpd("usr/sbin/proftpd");
} // namespace

std::unique_ptr<ProftpdPeer> ProftpdPeer::start(std::string& skipReason, Options options)
{
    // Both checks come before the constructor, which throws when the server does not come up. The
    // second runs only if the first passes, so skipReason tells of the first obstacle.
    if (!ThrowAwayUser::canMake(skipReason) || !kProftpd.available(skipReason))
        return nullptr;
    return std::make_unique<ProftpdPeer>(std::move(options));
}

std::unique_ptr<ProftpdPeer> ProftpdPeer::start(std::string& skipReason)
{
    return start(skipReason, Options{});
}

ProftpdPeer::ProftpdPeer(Options options)
    : m_options(std::move(options))
{
    // Settled before the launch, because the configuration below and connectSettings both read
    // m_options.tls. The host key is made outside the lambda, so a second attempt on another port
    // keeps the same fingerprint.
    if (m_options.sftp) {
        m_options.tls = ConnectSettings::Encryption::None;
        m_hostKeyFingerprint = makeSshHostKey(folder() / "host_rsa_key", "rsa");
    }
    // startOnFreePort sets m_port before it calls the lambda, and calls it again with a new port
    // if the server does not come up, up to three times. Whatever depends on the port must
    // therefore be written inside.
    m_process = startOnFreePort("proftpd", m_port, [&] {
        const auto file = [this](const char* name) { return (folder() / name).string(); };
        const auto config = folder() / "proftpd.conf";
        // Opening truncates the file, so a further attempt replaces the configuration that named
        // the earlier port.
        std::ofstream out(config);
        out << "ServerName \"upormiva interoperability peer\"\nServerType standalone\n"
            << "Port " << m_port << "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\n"
            << "User nobody\nGroup nogroup\n"
            << "ScoreboardFile " << file("proftpd.scoreboard") << "\nPidFile " << file("proftpd.pid") << "\n"
            << "DelayTable " << file("proftpd.delay") << "\nSystemLog " << file("system.log") << "\n"
            << "WtmpLog off\nUseReverseDNS off\nDefaultRoot ~\nRequireValidShell off\n"
            << "AuthPAM off\nAuthOrder mod_auth_unix.c\n"
            << "ModulePath " << (UnpackedServer::root() / "usr/lib/proftpd").string() << "\n"
            << "LogFormat session \"%h %u \\\"%r\\\" %s \\\"%S\\\"\"\n"
            << "ExtendedLog " << file("extended.log") << " ALL session\n"
            << "Umask " << m_options.umask << "\n"
            << "AllowOverwrite " << (m_options.allowOverwrite ? "on" : "off") << "\n";
        if (m_options.connectionsPerAddress > 0)
            out << "MaxConnectionsPerHost " << m_options.connectionsPerAddress << "\n";
        if (m_options.hashes)
            out << "LoadModule mod_digest.c\nDigestEngine on\n";
        // The text goes into the heading as it stands, so several commands are parted by spaces:
        // "MDTM SIZE" gives <Limit MDTM SIZE>.
        if (!m_options.deniedCommands.empty())
            out << "<Limit " << m_options.deniedCommands << ">\n  DenyAll\n</Limit>\n";
        if (m_options.sftp)
            out << "LoadModule mod_sftp.c\nSFTPEngine on\nSFTPHostKey " << file("host_rsa_key") << "\n"
                << "SFTPAuthMethods password\nSFTPCompression off\nSFTPLog " << file("sftp.log") << "\n";
        if (m_options.denyMachineListing)
            out << "<Limit MLSD MLST>\n  DenyAll\n</Limit>\n";
        if (m_options.tls != ConnectSettings::Encryption::None) {
            // A certificate made here is kept in the options: a further attempt uses it again, and
            // connectSettings takes the pin from the same one.
            if (!m_options.certificate)
                m_options.certificate = std::make_shared<ThrowAwayCertificate>();
            out << "LoadModule mod_tls.c\nTLSEngine on\nTLSProtocol TLSv1.2 TLSv1.3\n"
                << "TLSRSACertificateFile " << m_options.certificate->certFile() << "\n"
                << "TLSRSACertificateKeyFile " << m_options.certificate->keyFile() << "\n"
                << "TLSRequired off\nTLSVerifyClient off\nTLSLog " << file("tls.log") << "\n";
        }
        // Closed before the launch, so that the buffered text is on disk when the server reads it.
        // In the shell command $0 is the port, $1 the program, $2 the configuration and $3 the log
        // for error output. exec puts the server in the shell's place under the same process id,
        // and -n keeps it in the foreground.
        out.close();
        // ProFTPD prints nothing on its standard output when it listens; the shell announces the
        // port for ServerProcess and the wait below lasts until it really accepts.
        return std::make_unique<ServerProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "echo PORT \"$0\"; exec \"$1\" -n -c \"$2\" 2>>\"$3\"", std::to_string(m_port),
            kProftpd.program().string(), config.string(), file("system.log")});
    });
}

// The server is stopped in the destructor's body, before any member or base class is destroyed.
ProftpdPeer::~ProftpdPeer()
{
    if (m_process)
        m_process->stop();
}

// Over SFTP there is no numbered FTP reply, so the expected text carries no code.
std::string ProftpdPeer::loginRefusal() const
{
    return m_options.sftp ? "Authentication failure" : "530 Login incorrect.";
}

// The SFTP value is libcurl's own result code, where FTP leaves the answer to the base class.
long ProftpdPeer::loginRefusalCode() const
{
    return m_options.sftp ? static_cast<long>(CURLE_LOGIN_DENIED) : FtpPeer::loginRefusalCode();
}

long ProftpdPeer::missingFileCode() const
{
    return m_options.sftp ? static_cast<long>(CURLE_REMOTE_FILE_NOT_FOUND) : FtpPeer::missingFileCode();
}

std::string ProftpdPeer::missingFileText() const
{
    return m_options.sftp ? "Could not open remote file for reading" : FtpPeer::missingFileText();
}

// Over SFTP a refusal has no single code: a failed read, a denied access, a failed upload and a
// failed quote command each come back from libcurl as a different one.
bool ProftpdPeer::isRefusalCode(long code) const
{
    if (!m_options.sftp)
        return FtpPeer::isRefusalCode(code);
    return code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_UPLOAD_FAILED
        || code == CURLE_QUOTE_ERROR;
}

// SFTP returns early with the host key and leaves encryption and pin as the base class set them.
// Otherwise the pin depends on the certificate alone, so one passed in without TLS still sets it.
ConnectSettings ProftpdPeer::connectSettings() const
{
    ConnectSettings settings = FtpPeer::connectSettings();
    if (m_options.sftp) {
        settings.protocol = ConnectSettings::Protocol::Sftp;
        settings.hostKey = m_hostKeyFingerprint;
        return settings;
    }
    settings.encryption = m_options.tls;
    if (m_options.certificate)
        settings.tlsPin = m_options.certificate->pin();
    return settings;
}

// Empty as long as the server has not created the log, so a test may ask at any time.
std::string ProftpdPeer::log() const
{
    const auto path = folder() / "extended.log";
    return std::filesystem::exists(path) ? readFile(path) : std::string();
}
