/*
 * Starts a real sshd for the tests and tells them how to reach it and which libcurl codes its
 * refusals give. The start functions check that a user can be made and that sshd is there. The
 * constructor then makes the host key, whose fingerprint connectSettings later hands to the
 * client, writes the configuration and launches the server. Key, configuration and log share the
 * peer's folder, so the server has to stop before that folder goes.
 */
#include "tests/net/SshdPeer.h"

#include <curl/curl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/net/LoopbackPort.h"

namespace {
constexpr const char* kSshd = "/usr/sbin/sshd";
} // namespace

std::string makeSshHostKey(const std::filesystem::path& path, const std::string& type)
{
    std::vector<std::string> command = {"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", "", "-f", path.string()};
    if (type == "rsa")
        command.insert(command.end(), {"-m", "PEM", "-b", "2048"});
    if (runProgram(command) != 0)
        throw std::runtime_error("ssh-keygen could not make a host key");
    // This command goes through a shell, unlike the one above, so the path is quoted and must not
    // contain a single quote itself.
    std::istringstream line(outputOf("/usr/bin/ssh-keygen -lf '" + path.string() + ".pub'"));
    std::string bits, fingerprint;
    line >> bits >> fingerprint; // "256 SHA256:... comment (ED25519)"
    // rfind from position 0 can match only at the start, so this is a prefix test. Empty output
    // fails it as well.
    if (fingerprint.rfind("SHA256:", 0) != 0)
        throw std::runtime_error("ssh-keygen -lf printed no SHA256 fingerprint");
    return fingerprint;
}

std::unique_ptr<SshdPeer> SshdPeer::start(std::string& skipReason)
{
    return start(skipReason, Options{});
}

std::unique_ptr<SshdPeer> SshdPeer::start(std::string& skipReason, Options options)
{
    if (!ThrowAwayUser::canMake(skipReason))
        return nullptr;
    // unavailable() fills in the reason the caller gets along with the null pointer.
    if (::access(kSshd, X_OK) != 0) {
        unavailable(skipReason, std::string(kSshd) + " is not installed (Debian package openssh-server)");
        return nullptr;
    }
    return std::make_unique<SshdPeer>(std::move(options));
}

SshdPeer::SshdPeer(Options options)
{
    // Umask "077" with denied requests "setstat,fsetstat" gives "internal-sftp -u 077 -P
    // setstat,fsetstat"; an empty option adds nothing. The string serves as both Subsystem and
    // ForceCommand below, so the options hold whichever way a session begins.
    const std::string sftp = "internal-sftp" + (options.umask.empty() ? std::string() : " -u " + options.umask)
        + (options.deniedRequests.empty() ? std::string() : " -P " + options.deniedRequests);
    const auto hostKey = folder() / "host_ed25519_key";
    m_fingerprint = makeSshHostKey(hostKey, "ed25519");
    // sshd refuses to start without its privilege separation folder.
    std::filesystem::create_directories("/run/sshd");

    // The lambda captures by reference, so each call writes the configuration for the value m_port
    // has at that moment.
    m_process = startOnFreePort("sshd", m_port, [&] {
        const auto config = folder() / "sshd_config";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before sshd reads it.
        std::ofstream(config) << "Port " << m_port << "\nListenAddress 127.0.0.1\n"
                              << "HostKey " << hostKey.string() << "\nPidFile none\n"
                              << "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                              << "PubkeyAuthentication no\nAuthorizedKeysFile none\nPermitRootLogin no\n"
                              << "AllowUsers " << account().name() << "\n"
                              << "StrictModes no\nSubsystem sftp " << sftp << "\nForceCommand " << sftp << "\n"
                              << "AllowTcpForwarding no\nX11Forwarding no\nMaxStartups 50\n";
        const auto log = folder() / "sshd.log";
        // Arguments after the command string count from $0: the port, the configuration, the log.
        // exec puts sshd in the shell's place, and -D keeps it in the foreground, so stopping the
        // process stops sshd itself.
        return std::make_unique<ServerProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "echo PORT \"$0\"; exec " + std::string(kSshd) + " -D -e -f \"$1\" 2>\"$2\"",
            std::to_string(m_port), config.string(), log.string()});
    });
}

SshdPeer::~SshdPeer()
{
    // Runs before the base class lets go of the user and the folder that sshd works with.
    if (m_process)
        m_process->stop();
}

std::string SshdPeer::storedText(const std::string& crlfText) const
{
    return lfText(crlfText);
}

long SshdPeer::loginRefusalCode() const
{
    return CURLE_LOGIN_DENIED;
}

long SshdPeer::missingFileCode() const
{
    return CURLE_REMOTE_FILE_NOT_FOUND;
}

bool SshdPeer::isRefusalCode(long code) const
{
    // A refused login has a code of its own and does not count here.
    return code == CURLE_REMOTE_FILE_NOT_FOUND || code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_UPLOAD_FAILED
        || code == CURLE_QUOTE_ERROR;
}

ConnectSettings SshdPeer::connectSettings() const
{
    ConnectSettings settings = FtpPeer::connectSettings();
    settings.protocol = ConnectSettings::Protocol::Sftp;
    settings.hostKey = m_fingerprint;
    return settings;
}

std::string SshdPeer::log() const
{
    return readFile(folder() / "sshd.log");
}

std::string SshdPeer::hostKeyLine() const
{
    std::ifstream in(folder() / "host_ed25519_key.pub");
    std::string type, key;
    in >> type >> key;
    // The comment that may follow the key in the .pub file is left out.
    return type + " " + key;
}

std::string otherHostKeyFingerprint()
{
    // The key files go with this folder on return; only the fingerprint text survives.
    TempDir dir;
    return makeSshHostKey(dir / "other_key", "ed25519");
}
