/*
 * Runs a Pure-FTPd server for tests, with or without TLS, and tells them how to connect and how it
 * stores text. The options become command-line arguments rather than a configuration file, and
 * startOnFreePort launches the program with them. The certificate in the options serves both the
 * server and the pin that connectSettings hands out, so the two agree.
 */
#include "tests/net/PureFtpdPeer.h"

#include <fstream>
#include <vector>

#include "tests/net/LoopbackPort.h"
#include "tests/net/UnpackedServer.h"

namespace {
const UnpackedServer kPureFtpd("usr/sbin/pure-ftpd");
} // namespace

std::unique_ptr<PureFtpdPeer> PureFtpdPeer::start(std::string& skipReason, Options options)
{
    // A missing precondition gives null with its reason, so the test can skip; a server that fails
    // to come up makes the constructor throw instead.
    if (!ThrowAwayUser::canMake(skipReason) || !kPureFtpd.available(skipReason))
        return nullptr;
    return std::make_unique<PureFtpdPeer>(std::move(options));
}

std::unique_ptr<PureFtpdPeer> PureFtpdPeer::start(std::string& skipReason)
{
    return start(skipReason, Options{});
}

PureFtpdPeer::PureFtpdPeer(Options options)
    : m_options(std::move(options))
{
    // The arguments are built anew on each attempt, because -S holds the port that startOnFreePort
    // has just put into m_port.
    m_process = startOnFreePort("pure-ftpd", m_port, [&] {
        // What a cPanel host runs: system users chrooted to their homes, no anonymous logins, no
        // chmod, no reverse lookups.
        std::vector<std::string> argv = {kPureFtpd.program().string(),
                                         "-S", "127.0.0.1," + std::to_string(m_port),
                                         "-l", "unix", "-E", "-j", "-R", "-A", "-H",
                                         "-g", (folder() / "pure-ftpd.pid").string(),
                                         "-O", "w3c:" + (folder() / "transfers.log").string()};
        if (m_options.tls != ConnectSettings::Encryption::None) {
            // Made once and kept, so a further attempt shows the same certificate and the pin
            // stays valid.
            if (!m_options.certificate)
                m_options.certificate = std::make_shared<ThrowAwayCertificate>();
            // Pure-FTPd wants the certificate and its key in one file.
            const auto pem = folder() / "certificate.pem";
            writeFile(pem, readFile(m_options.certificate->certFile()) + readFile(m_options.certificate->keyFile()));
            argv.insert(argv.end(), {"-Y", "1", "-2", pem.string()});
        }
        if (m_options.connectionsPerAddress > 0)
            argv.insert(argv.end(), {"-C", std::to_string(m_options.connectionsPerAddress)});
        if (m_options.refusesRenames)
            argv.push_back("-G");
        if (m_options.refusesDotFiles)
            argv.push_back("-x");
        // Left out when empty, so the server's own default applies.
        if (!m_options.umask.empty())
            argv.insert(argv.end(), {"-U", m_options.umask});
        // Pure-FTPd prints nothing when it listens; the shell announces the port for ServerProcess
        // and the wait below lasts until it really accepts.
        std::vector<std::string> shell = {"/bin/sh", "-c", "echo PORT \"$0\"; exec \"$@\"", std::to_string(m_port)};
        // The port is $0 and "$@" starts at $1, so exec gets just the program and its arguments,
        // with an argument that holds spaces still in one piece.
        shell.insert(shell.end(), argv.begin(), argv.end());
        return std::make_unique<ServerProcess>(shell);
    });
}

PureFtpdPeer::~PureFtpdPeer()
{
    if (m_process)
        m_process->stop();
}

// Drops each CR wherever it stands: "a\r\nb\rc" becomes "a\nbc".
std::string PureFtpdPeer::storedText(const std::string& crlfText) const
{
    std::string stored;
    for (const char c : crlfText)
        if (c != '\r')
            stored.push_back(c);
    return stored;
}

ConnectSettings PureFtpdPeer::connectSettings() const
{
    ConnectSettings settings = FtpPeer::connectSettings();
    settings.encryption = m_options.tls;
    // Follows the certificate, not the TLS option: one passed in for a plain server still sets the
    // pin.
    if (m_options.certificate)
        settings.tlsPin = m_options.certificate->pin();
    return settings;
}

std::string PureFtpdPeer::log() const
{
    // The file may not exist before the first transfer, which counts as an empty log.
    const auto path = folder() / "transfers.log";
    return std::filesystem::exists(path) ? readFile(path) : std::string();
}
