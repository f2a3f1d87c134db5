/*
 * Runs a real vsftpd for the tests, set up from the options a test passes in. The start functions
 * check that a user can be made and that the program is there, and the constructor writes the
 * configuration and launches the server. The options stay in the object because connectSettings
 * later derives the client's encryption and certificate pin from them, so both sides agree.
 */
#include "tests/net/VsftpdPeer.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/net/LoopbackPort.h"

namespace {
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";
} // namespace

std::unique_ptr<VsftpdPeer> VsftpdPeer::start(std::string& skipReason, Options options)
{
    if (!ThrowAwayUser::canMake(skipReason))
        return nullptr;
    if (::access(kVsftpd, X_OK) != 0) {
        unavailable(skipReason, std::string(kVsftpd) + " is not installed (Debian package vsftpd)");
        return nullptr;
    }
    return std::make_unique<VsftpdPeer>(std::move(options));
}

std::unique_ptr<VsftpdPeer> VsftpdPeer::start(std::string& skipReason)
{
    return start(skipReason, Options{});
}

VsftpdPeer::VsftpdPeer(Options options)
    : m_options(std::move(options))
{
    // vsftpd wants secure_chroot_dir to name an empty folder that the session's user cannot write
    // to, hence a folder of its own with mode 0555.
    const auto empty = folder() / "empty";
    std::filesystem::create_directories(empty);
    ::chmod(empty.c_str(), 0555);

    // The configuration is written inside the lambda because it contains the port, which is read
    // from m_port at each call.
    m_process = startOnFreePort("vsftpd", m_port, [&] {
        const auto config = folder() / "vsftpd.conf";
        std::ofstream out(config);
        // vsftpd takes name=value lines without spaces around the equals sign. background=NO keeps
        // it in the foreground, so the process started below remains the server.
        out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
            << "listen_port=" << m_port << "\n"
            << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
            << "local_umask=" << m_options.localUmask << "\nchroot_local_user=NO\npam_service_name=vsftpd\n"
            << "chmod_enable=" << (m_options.chmodEnable ? "YES" : "NO") << "\n"
            << (m_options.denyFile.empty() ? std::string() : "deny_file=" + m_options.denyFile + "\n")
            << "secure_chroot_dir=" << empty.string() << "\n"
            << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
            << "connect_from_port_20=NO\npasv_enable=YES\nuserlist_enable=NO\n"
            << "ftpd_banner=upormiva interoperability peer\n"
            << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
            << "vsftpd_log_file=" << (folder() / "vsftpd.log").string() << "\n";
        // Zero writes no line and leaves vsftpd's own default in force; 5 gives
        // "idle_session_timeout=5".
        if (m_options.idleSeconds > 0)
            out << "idle_session_timeout=" << m_options.idleSeconds << "\n";
        if (!m_options.hideFiles.empty())
            out << "hide_file=" << m_options.hideFiles << "\n";
        if (m_options.maxBytesPerSecond > 0)
            out << "local_max_rate=" << m_options.maxBytesPerSecond << "\n";
        if (m_options.tls != ConnectSettings::Encryption::None) {
            // A test may bring its own certificate. One made here is stored in the options, so a
            // further call of the lambda reuses it and connectSettings pins the same one.
            if (!m_options.certificate)
                m_options.certificate = std::make_shared<ThrowAwayCertificate>();
            // Both force settings make vsftpd refuse local users who log in or transfer data
            // without TLS.
            out << "ssl_enable=YES\nforce_local_logins_ssl=YES\nforce_local_data_ssl=YES\n"
                << "rsa_cert_file=" << m_options.certificate->certFile() << "\n"
                << "rsa_private_key_file=" << m_options.certificate->keyFile() << "\n";
            if (m_options.tls == ConnectSettings::Encryption::Implicit)
                out << "implicit_ssl=YES\n";
        }
        // Flushes the buffered text to disk; otherwise vsftpd could start on an incomplete file.
        out.close();
        // vsftpd prints nothing when it listens; the shell announces the port for ServerProcess and
        // the wait below lasts until vsftpd really accepts.
        return std::make_unique<ServerProcess>(std::vector<std::string>{
            "/bin/sh", "-c", "echo PORT \"$0\"; exec " + std::string(kVsftpd) + " \"$1\"", std::to_string(m_port),
            config.string()});
    });
}

VsftpdPeer::~VsftpdPeer()
{
    // The server stops first, while its user and folder still exist.
    if (m_process)
        m_process->stop();
}

ConnectSettings VsftpdPeer::connectSettings() const
{
    ConnectSettings settings = FtpPeer::connectSettings();
    settings.encryption = m_options.tls;
    // Without a certificate the pin stays as the base class set it.
    if (m_options.certificate)
        settings.tlsPin = m_options.certificate->pin();
    return settings;
}

std::string VsftpdPeer::log() const
{
    // vsftpd makes its log with the first session's first line: before any session it has none.
    const auto path = folder() / "vsftpd.log";
    return std::filesystem::exists(path) ? readFile(path) : std::string();
}
