#pragma once

#include <optional>
#include <string>

// Sets one environment variable, or takes it away (nullopt), for a scope, and puts back what
// was there.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<std::string>& value);

    std::string m_name;
    std::optional<std::string> m_old;
};
