#pragma once

#include <curl/curl.h>
#include <optional>
#include <string>

#include "net/UploadSource.h"

// The source of an upload that may run more than once (on a fresh connection after the server
// dropped one): every attempt reads the local file from its first byte.
class UploadAttempts
{
public:
    UploadAttempts(std::string path, bool text);
    bool isOpen() const { return m_source->isOpen(); }
    int errorNumber() const { return m_source->errorNumber(); } // of the latest attempt

    // Sets the transfer's read callback for the next attempt.
    void configure(CURL* easy);

private:
    std::string m_path;
    bool m_text;
    bool m_used = false;
    std::optional<UploadSource> m_source;
};
