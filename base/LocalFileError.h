#pragma once

#include <string>

#include "base/Failure.h"

// A local file operation that failed, worded with the standard library's text for errno.
class LocalFileError : public Failure
{
public:
    LocalFileError(const std::string& what, int errorNumber);
    int errorNumber() const { return m_errorNumber; }

private:
    int m_errorNumber;
};
