/*
 * Builds the whole message at construction, as "what: reason", and keeps the number.
 */
#include "base/LocalFileError.h"

#include <cstring>

LocalFileError::LocalFileError(const std::string& what, int errorNumber)
    : Failure(what + ": " + std::strerror(errorNumber))
    , m_errorNumber(errorNumber)
{
}
