#include "tests/net/LoopbackPort.h"

#include "base/LocalFile.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Below Linux's ephemeral range (32768 and up), so no outgoing connection of another test takes
// the port between the choice and the server's bind.
constexpr int kLowestPort = 20000;
constexpr int kHighestPort = 32767;

bool canBind(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The inode of the socket listening on 127.0.0.1:port, as /proc/net/tcp lists it; 0 for none.
unsigned long listenerInode(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long inode = 0;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (local == wanted && state == "0A")
            return inode;
    }
    return 0;
}

pid_t processGroupOf(const std::filesystem::path& process)
{
    // Read without a stream: a process that ends meanwhile fails the read (ESRCH), which a
    // stream raises as an exception.
    std::string text;
    if (readLocalFile((process / "stat").string(), text, 4096) != 0)
        return -1;
    // pid (comm) state ppid pgrp ...: comm may hold spaces, so read after its closing bracket
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t parent = 0, group = -1;
    rest >> state >> parent >> group;
    return group;
}

// Whether a process of the group holds the socket: another test's server that took the port
// first also accepts connections, and talking to it instead fails in ways far from the cause.
bool groupHolds(pid_t group, unsigned long inode)
{
    namespace fs = std::filesystem;
    const std::string socketLink = "socket:[" + std::to_string(inode) + "]";
    // Stepped with error codes: processes end while their folders are read.
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end; process.increment(error)) {
        const auto name = process->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || processGroupOf(process->path()) != group)
            continue;
        std::error_code fdError;
        for (fs::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end; fd.increment(fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd->path(), linkError).string() == socketLink)
                return true;
        }
    }
    return false;
}

} // namespace

bool acceptsConnections(int port)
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

int freeLoopbackPort()
{
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(kLowestPort, kHighestPort);
    for (int i = 0; i < 200; ++i) {
        const int port = pick(random);
        if (canBind(port) && !acceptsConnections(port))
            return port;
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}

std::unique_ptr<ServerProcess> startOnFreePort(const std::string& server, int& port,
                                               const std::function<std::unique_ptr<ServerProcess>()>& launch)
{
    for (int attempt = 1;; ++attempt) {
        port = freeLoopbackPort();
        auto process = launch();
        // Read off the kernel's table, not by connecting: a server counts a probe's session
        // against its connection caps until the child that served it has gone.
        unsigned long inode = 0;
        bool ours = false;
        for (int i = 0; i < 400 && !ours; ++i) {
            if ((inode = listenerInode(port)) != 0 && !(ours = groupHolds(process->pid(), inode)))
                break; // another server has the port: this one cannot have it
            if (!ours)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (ours)
            return process;
        if (attempt == 3)
            throw std::runtime_error(inode == 0 ? server + " did not start on port " + std::to_string(port)
                                                : "another server took port " + std::to_string(port) + " before " + server);
    }
}
