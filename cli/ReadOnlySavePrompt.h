#pragma once

#include <string>

#include "sites/SavePrompt.h"

// How the command line answers a save's questions: a write that fails is never retried, with or
// without a terminal (a script has no one to unlock a keyring); its error, and any other, goes
// to standard error under the program's name.
class ReadOnlySavePrompt : public SavePrompt
{
public:
    explicit ReadOnlySavePrompt(std::string program);

    bool askRetry(const std::string& text) override;
    void tellError(const std::string& text) override;

private:
    std::string m_program;
};
