#pragma once

#include "sites/SavePrompt.h"

// The command line reads the site list and never saves it; should a save ever ask, the answer
// is to give up, and an error goes to standard error.
class ReadOnlySavePrompt : public SavePrompt
{
public:
    bool askRetry(const std::string& text) override;
    void tellError(const std::string& text) override;
};
