#pragma once

#include <filesystem>
#include <string>

// A server program that scripts/setup unpacks from its Debian package into the build's peer
// folder instead of installing it (Pure-FTPd and ProFTPD conflict with vsftpd as packages).
class UnpackedServer
{
public:
    // relative: the program below the unpacked root, as the package holds it ("usr/sbin/proftpd").
    explicit UnpackedServer(const std::string& relative);

    // Whether the program is there; false with the reason when not (under CI=true a missing
    // peer must fail, so that throws).
    bool available(std::string& skipReason) const;
    std::filesystem::path program() const { return root() / m_relative; }
    // Where the packages were unpacked ("usr/lib/proftpd" lies below it).
    static std::filesystem::path root();

private:
    std::string m_relative;
};
