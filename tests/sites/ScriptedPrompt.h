#pragma once

#include "sites/SavePrompt.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

// Answers a save's questions from a script and records what was asked. Without a scripted
// answer left it says Cancel, so a test can never loop.
class ScriptedPrompt : public SavePrompt
{
public:
    bool askRetry(const std::string& text) override;
    void tellError(const std::string& text) override;

    std::deque<bool> answers;                          // true = Retry
    std::function<void(int question)> beforeAnswer;    // called with the question's number from 1
    std::vector<std::string> questions;
    std::vector<std::string> errors;
};
