#include "sites/SiteListLocation.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "base/LocalFile.h"

namespace {

const char* const listFileName = "upormiva.ini";

// The list of an installed program lives in the user's configuration folder, as the XDG base
// directory rules name it: a relative XDG_CONFIG_HOME is to be ignored. Empty when there is no
// home folder to put it in.
std::filesystem::path configListPath()
{
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        config = xdg;
    else if (const std::filesystem::path home = userHomeFolder(); home.is_absolute())
        config = home / ".config";
    else
        return {};
    return config / "upormiva" / listFileName;
}

} // namespace

SiteListLocation::SiteListLocation(std::string chosenPath)
    : m_chosen(std::move(chosenPath))
{
    // The path names the file's entries in the secret store, so a relative one must not mean
    // different files as the working folder changes.
    if (!m_chosen.empty()) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(m_chosen, error);
        if (!error)
            m_chosen = absolute.lexically_normal().string();
    }
}

std::string SiteListLocation::path() const
{
    if (!m_chosen.empty())
        return m_chosen;
    // A list beside the executable keeps a portable copy of the program self-contained.
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    std::filesystem::path beside;
    if (!error && executable.has_parent_path()) {
        beside = executable.parent_path() / listFileName;
        if (std::filesystem::symlink_status(beside, error).type() != std::filesystem::file_type::not_found)
            return beside.string();
    }
    if (const std::filesystem::path config = configListPath(); !config.empty())
        return config.string();
    return beside.empty() ? listFileName : beside.string();
}

std::string SiteListLocation::usualFolder()
{
    return configListPath().parent_path().string();
}

int SiteListLocation::prepareFolder(const std::string& listPath) const
{
    if (!m_chosen.empty())
        return 0;
    return makePrivateFolders(std::filesystem::path(listPath).parent_path().string());
}
