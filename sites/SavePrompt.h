#pragma once

#include <string>

// The questions a save asks the user. The windows answer with message boxes, tests directly.
class SavePrompt
{
public:
    virtual ~SavePrompt();
    // Retry/Cancel box with the error icon; true for Retry.
    virtual bool askRetry(const std::string& text) = 0;
    // An error box with OK (the passwords could not be stored).
    virtual void tellError(const std::string& text) = 0;
};
