#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

// The program's failure family. Failures are raised and caught around whole steps; whoever
// reports one turns it into its message text with failureText (base/FailureText.h).
class Failure : public std::exception
{
public:
    Failure() = default; // a failure without text
    explicit Failure(std::string text);
    ~Failure() override;

    // Writes the message text into buffer, cut to capacity - 1 characters and terminated.
    // A failure without text leaves the buffer untouched and answers false.
    virtual bool GetErrorMessage(char* buffer, std::size_t capacity) const;

    const char* what() const noexcept override;
    bool hasText() const { return m_text.has_value(); }
    const std::string& text() const; // empty when the failure has no text

private:
    std::optional<std::string> m_text;
};
