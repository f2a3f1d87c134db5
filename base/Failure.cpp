/*
 * Keeps a failure without text distinct from one whose text is empty: the latter does overwrite
 * the buffer, with an empty string.
 */
#include "base/Failure.h"

#include <algorithm>
#include <cstring>

Failure::Failure(std::string text)
    : m_text(std::move(text))
{
}

Failure::~Failure() = default;

bool Failure::GetErrorMessage(char* buffer, std::size_t capacity) const
{
    if (!m_text || buffer == nullptr || capacity == 0)
        return false;
    // With capacity 4, "abcdef" leaves "abc" and the terminator in buffer[3].
    const std::size_t n = std::min(m_text->size(), capacity - 1);
    std::memcpy(buffer, m_text->data(), n);
    buffer[n] = '\0';
    return true;
}

const char* Failure::what() const noexcept
{
    return m_text ? m_text->c_str() : "";
}

const std::string& Failure::text() const
{
    // Static, because the returned reference must outlive the call.
    static const std::string empty;
    return m_text ? *m_text : empty;
}
