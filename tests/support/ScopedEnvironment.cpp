/*
 * Changes an environment variable and undoes this in the destructor through the same set().
 */
#include "tests/support/ScopedEnvironment.h"

#include <cstdlib>

ScopedEnvironment::ScopedEnvironment(const char* name, const std::optional<std::string>& value)
    : m_name(name)
{
    // m_old stays nullopt if the variable was unset, so the destructor removes it again instead of
    // leaving it empty.
    if (const char* old = std::getenv(name))
        m_old = old;
    set(value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    set(m_old);
}

void ScopedEnvironment::set(const std::optional<std::string>& value)
{
    if (value)
        ::setenv(m_name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}
