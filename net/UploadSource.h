#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

#include "net/LineEndNormalizer.h"

// A local file read into an upload as libcurl asks for it, either byte for byte or as text
// whose CR LF line ends become LF (libcurl's text mode puts the CR back).
class UploadSource
{
public:
    UploadSource(const std::string& path, bool text);
    bool isOpen() const { return m_file != nullptr; }
    int errorNumber() const { return m_errorNumber; } // errno of a failed open or read, else 0

    static std::size_t onRead(char* buffer, std::size_t size, std::size_t count, void* self);

private:
    std::size_t read(char* buffer, std::size_t room);

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_file;
    bool m_text;
    int m_errorNumber = 0;
    bool m_atEnd = false;
    LineEndNormalizer m_normalizer;
    std::string m_pending;
    std::size_t m_pendingPos = 0;
};
