#pragma once

#include <string>

#include "sites/SavePrompt.h"

// The command line never saves the whole site list (only trust writes a key into it, see
// CSiteArray::saveTrust); a write that fails is never retried: its error, and any other, goes to
// standard error under the program's name.
class ReadOnlySavePrompt : public SavePrompt
{
public:
    explicit ReadOnlySavePrompt(std::string program);

    bool askRetry(const std::string& text) override;
    void tellError(const std::string& text) override;

private:
    std::string m_program;
};
