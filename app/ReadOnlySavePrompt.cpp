/*
 * Refuses a retry without showing its question, and prefixes errors with the program's name.
 */
#include "app/ReadOnlySavePrompt.h"

#include <cstdio>

bool ReadOnlySavePrompt::askRetry(const std::string&)
{
    return false;
}

void ReadOnlySavePrompt::tellError(const std::string& text)
{
    std::fprintf(stderr, "upormiva: %s\n", text.c_str());
}
