#pragma once

// Owns one POSIX file descriptor and closes it on every way out.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now and answers 0 or the errno of close, which can be the first news of a failed write.
    int close();
    // Gives the descriptor to someone else who closes it (a FILE made with fdopen).
    int release();

private:
    int m_fd = -1;
};
