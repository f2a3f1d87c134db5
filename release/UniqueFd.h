#pragma once

// Owns one open file descriptor and closes it at the end of its scope.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd);
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    // Closes now and tells whether the system accepted it (0, or -1 with errno set); a file
    // whose last writes fail only at close is otherwise reported as written.
    int close();

private:
    int m_fd = -1;
};
