#pragma once

#include <string>

class TransferError;

// Why one operation of a link failed. A code means something only with its source: FTP reply
// 550, libcurl's error 2 and errno 2 are three different failures.
struct LinkFailure
{
    enum class Source {
        None,     // no failure: the operation succeeded
        FtpReply, // the server's reply code (450, 550, ...)
        Curl,     // a CURLcode: the transfer itself failed, or the link refused before it began
        System,   // an errno value: the local file could not be read
        Ours,     // a code of the caller's own (see upload/UploadFailure.h)
    };

    Source source = Source::None;
    long code = 0;
    std::string text; // the server's words or the client's, when there are any

    static LinkFailure ftpReply(long code, std::string text = {});
    static LinkFailure curl(long code, std::string text = {});
    static LinkFailure system(int errorNumber);
    static LinkFailure ours(long code, std::string text = {});
    // A raised failure of the transfer layer: the server's reply when it answered, else libcurl's.
    static LinkFailure of(const TransferError& error);

    bool failed() const { return source != Source::None; }
    // The server says there is no such file: FTP 450 or 550, or an SFTP entry that is missing.
    bool noSuchFile() const;
};
