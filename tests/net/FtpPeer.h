#pragma once

#include <filesystem>
#include <string>

#include "net/ConnectSettings.h"

// A server on 127.0.0.1 that the transfer tests run the same contract against: FTP, FTP over
// TLS or SFTP.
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
    // The text of the server's refusal of a wrong password, and its code.
    virtual std::string loginRefusal() const = 0;
    virtual long loginRefusalCode() const { return 530; }
    // The code, and how the text begins, of the failure to open a file that does not exist.
    virtual long missingFileCode() const { return 550; }
    virtual std::string missingFileText() const { return "550"; }
    // Whether a failed operation's code is the server's refusal (for FTP a 4xx or 5xx reply),
    // not a local or connection failure.
    virtual bool isRefusalCode(long code) const { return code >= 400 && code < 600; }
    // Whether its listing gives each file's exact size and time: FEAT names MLST (not vsftpd), or SFTP.
    virtual bool listsFolderEntries() const { return true; }
    // How to reach the server as its user: 127.0.0.1, passive mode, with what it requires.
    virtual ConnectSettings connectSettings() const;
    // What the server logged of every session so far (commands, logins), as it words it.
    virtual std::string log() const = 0;

protected:
    // The text with each CR LF turned into LF, as a server with LF line ends stores it.
    static std::string lfText(const std::string& crlfText);
};
