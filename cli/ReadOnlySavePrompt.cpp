/*
 * Prints each error on standard error and answers every retry question with no, so nothing here
 * waits for input.
 */
#include "cli/ReadOnlySavePrompt.h"

#include <cstdio>
#include <utility>

ReadOnlySavePrompt::ReadOnlySavePrompt(std::string program)
    : m_program(std::move(program))
{
}

bool ReadOnlySavePrompt::askRetry(const std::string& text)
{
    tellError(text);
    return false;
}

void ReadOnlySavePrompt::tellError(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", m_program.c_str(), text.c_str());
}
