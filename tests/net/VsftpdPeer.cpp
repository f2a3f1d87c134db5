#include "tests/net/VsftpdPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// Runs a program to its end with input on its standard input; its exit status.
int runProgram(const std::vector<std::string>& argv, const std::string& input = {})
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    if (!input.empty() && ::write(fds[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        // the program's exit status tells
    }
    ::close(fds[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw std::runtime_error("no free port on 127.0.0.1");
    return ntohs(address.sin_port);
}

bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

std::string randomText(std::size_t count)
{
    static const char letters[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device device;
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text.push_back(letters[device() % (sizeof letters - 1)]);
    return text;
}
} // namespace

std::unique_ptr<FtpPeer> VsftpdPeer::start(std::string& skipReason)
{
    if (::geteuid() != 0) {
        skipReason = "vsftpd needs a real login user, and only root may create one for the test: "
                     "run the tests as root to include the vsftpd interoperability cases";
        return nullptr;
    }
    if (::access(kVsftpd, X_OK) != 0) {
        skipReason = std::string(kVsftpd) + " is not installed (Debian package vsftpd)";
        return nullptr;
    }
    return std::make_unique<VsftpdPeer>();
}

VsftpdPeer::VsftpdPeer()
    : m_user("upmv" + std::to_string(::getpid()) + randomText(4))
    , m_password(randomText(20))
{
    // The user's session must reach its home through the otherwise private temporary folder.
    ::chmod(m_dir.path().c_str(), 0755);
    m_home = m_dir.path() / "home";
    std::filesystem::create_directories(m_home);
    m_home = std::filesystem::canonical(m_home);
    const auto empty = m_dir.path() / "empty";
    std::filesystem::create_directories(empty);
    ::chmod(empty.c_str(), 0555);

    if (runProgram({"/usr/sbin/useradd", "-M", "-d", m_home.string(), "-s", "/bin/sh", m_user}) != 0)
        throw std::runtime_error("useradd " + m_user + " failed");
    m_userMade = true;
    if (runProgram({"/usr/sbin/chpasswd"}, m_user + ":" + m_password + "\n") != 0)
        throw std::runtime_error("chpasswd for " + m_user + " failed");
    handOver("");

    m_port = freeLoopbackPort();
    const auto config = m_dir.path() / "vsftpd.conf";
    std::ofstream(config) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                          << "listen_port=" << m_port << "\n"
                          << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
                          << "local_umask=022\nchroot_local_user=NO\npam_service_name=vsftpd\n"
                          << "secure_chroot_dir=" << empty.string() << "\n"
                          << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                          << "connect_from_port_20=NO\npasv_enable=YES\nuserlist_enable=NO\n"
                          << "ftpd_banner=upormiva interoperability peer\n"
                          << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
                          << "vsftpd_log_file=" << (m_dir.path() / "vsftpd.log").string() << "\n";
    // vsftpd prints nothing when it listens; the shell announces the port for ServerProcess and
    // the loop below waits until vsftpd really accepts.
    m_process = std::make_unique<ServerProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "echo PORT \"$0\"; exec " + std::string(kVsftpd) + " \"$1\"", std::to_string(m_port),
        config.string()});
    for (int i = 0; i < 200 && !accepts(m_port); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!accepts(m_port))
        throw std::runtime_error("vsftpd did not start on port " + std::to_string(m_port));
}

VsftpdPeer::~VsftpdPeer()
{
    if (m_process)
        m_process->stop();
    if (m_userMade)
        runProgram({"/usr/sbin/userdel", m_user});
}

void VsftpdPeer::handOver(const std::string& relative)
{
    const passwd* account = ::getpwnam(m_user.c_str());
    if (account == nullptr)
        throw std::runtime_error("no such user " + m_user);
    std::filesystem::path path = m_home;
    if (::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0)
        throw std::runtime_error("chown failed");
    for (const auto& part : std::filesystem::path(relative)) {
        path /= part;
        if (::chown(path.c_str(), account->pw_uid, account->pw_gid) != 0)
            throw std::runtime_error("chown failed");
    }
}

void VsftpdPeer::put(const std::string& relative, const std::string& bytes)
{
    writeFile(m_home / relative, bytes);
    handOver(relative);
}

void VsftpdPeer::makeDir(const std::string& relative)
{
    std::filesystem::create_directories(m_home / relative);
    handOver(relative);
}
