#pragma once

#include <filesystem>
#include <string>

// An FTP server on 127.0.0.1 that the transfer tests run the same contract against.
class FtpPeer
{
public:
    virtual ~FtpPeer() = default;

    virtual int port() const = 0;
    virtual std::string user() const = 0;
    virtual std::string password() const = 0;
    virtual std::filesystem::path home() const = 0;  // the login folder on the local disk
    virtual std::string remoteHome() const = 0;      // the same folder as the server names it
    // Puts a file (and its folders) into the login folder, owned as if the user had made it.
    virtual void put(const std::string& relative, const std::string& bytes) = 0;
    virtual void makeDir(const std::string& relative) = 0;
    // What a text sent with CR LF line ends turns into on this server's disk.
    virtual std::string storedText(const std::string& crlfText) const = 0;
    // The text of the server's refusal of a wrong password.
    virtual std::string loginRefusal() const = 0;
};
