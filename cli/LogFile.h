#pragma once

#include <string>

// The file --log-file names: the run's log appended to it line by line, each line after the
// local date and time it was written ("2027/01/05 03:00:12 "), as rclone's and lftp's logs
// are. The file is the user's alone (0600), made so even when it was there before.
class LogFile
{
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Answers the error's text, or empty once the file is open.
    std::string open(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }

    // More of the log: its whole lines are written now, a line not yet ended waits for its end.
    // "\r\n" ends a line as "\n" does.
    void append(const std::string& text);
    // The line not yet ended, ended.
    void finish();

private:
    void writeLine(const std::string& line);

    int m_fd = -1;
    std::string m_pending;
};
