#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A system user made for one test, with a random name and password and a home folder "home"
// in a given folder, removed again at the end. Real servers (vsftpd, sshd) log in only such users.
class ThrowAwayUser
{
public:
    // Whether users can be made here (only root may). False with the reason when not; under
    // CI=true a missing peer must fail, so that throws instead.
    static bool canMake(std::string& skipReason);

    explicit ThrowAwayUser(const std::filesystem::path& folder);
    ~ThrowAwayUser();
    ThrowAwayUser(const ThrowAwayUser&) = delete;
    ThrowAwayUser& operator=(const ThrowAwayUser&) = delete;

    const std::string& name() const { return m_name; }
    const std::string& password() const { return m_password; }
    const std::filesystem::path& home() const { return m_home; }
    // Gives the home folder and the path below it, folder by folder, to the user.
    void handOver(const std::string& relative) const;

private:
    std::filesystem::path m_home;
    std::string m_name;
    std::string m_password;
};

// A peer that cannot be had here: false with the reason, so the test can skip; under CI=true a
// missing peer must fail instead, so that throws.
bool unavailable(std::string& skipReason, std::string reason);
// Runs a program to its end with input on its standard input; its exit status.
int runProgram(const std::vector<std::string>& argv, const std::string& input = {});
// Runs a shell command line; what it printed on its standard output. Throws when it fails.
std::string outputOf(const std::string& commandLine);
