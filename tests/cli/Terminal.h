#pragma once

#include <cstdio>
#include <memory>
#include <string>

// A pseudo-terminal: a program or a view writes to its terminal side, the test reads what reached
// the screen. The terminal is raw, so what is written arrives byte for byte.
class Terminal
{
public:
    explicit Terminal(unsigned short columns);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::FILE* stream() const { return m_slave.get(); } // the terminal side

    // What reached the screen since the last call: all that arrives until 200 ms pass quietly.
    std::string screen();
    // What reached the screen until it shows text, or about 20 seconds pass without it.
    std::string screenUntil(const std::string& text);
    // Keys typed on the terminal: the program on the terminal side reads them.
    void type(const std::string& keys);

private:
    struct FileCloser
    {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };

    int m_master = -1;
    std::unique_ptr<std::FILE, FileCloser> m_slave;
};
