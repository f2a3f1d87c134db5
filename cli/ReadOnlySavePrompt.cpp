#include "cli/ReadOnlySavePrompt.h"

#include <cstdio>
#include <utility>

ReadOnlySavePrompt::ReadOnlySavePrompt(std::string program)
    : m_program(std::move(program))
{
}

bool ReadOnlySavePrompt::askRetry(const std::string& text)
{
    // The question's first paragraph says what failed; the rest is advice about the box's buttons.
    tellError(text.substr(0, text.find("\n\n")));
    return false;
}

void ReadOnlySavePrompt::tellError(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", m_program.c_str(), text.c_str());
}
