#pragma once

#include <string>

#include "sites/SavePrompt.h"

// The command line reads the site list and never saves it; should a save ever ask, the answer
// is to give up, and an error goes to standard error under the program's name.
class ReadOnlySavePrompt : public SavePrompt
{
public:
    explicit ReadOnlySavePrompt(std::string program);

    bool askRetry(const std::string& text) override;
    void tellError(const std::string& text) override;

private:
    std::string m_program;
};
