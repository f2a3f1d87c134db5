/*
 * Logs each question and error, and takes the next retry answer only after the hook has run, so
 * the hook may still add one.
 */
#include "tests/sites/ScriptedPrompt.h"

bool ScriptedPrompt::askRetry(const std::string& text)
{
    questions.push_back(text);
    if (beforeAnswer)
        beforeAnswer(static_cast<int>(questions.size()));
    if (answers.empty())
        return false;
    const bool retry = answers.front();
    answers.pop_front();
    return retry;
}

void ScriptedPrompt::tellError(const std::string& text)
{
    errors.push_back(text);
}
