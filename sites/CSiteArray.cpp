#include "sites/CSiteArray.h"

#include "sites/FileReplacement.h"
#include "sites/SavePrompt.h"
#include "sites/SecretStore.h"
#include "sites/SiteListReader.h"
#include "sites/SiteListFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

const char* const listFileName = "upormiva.ini";

std::string sectionName(int n)
{
    return "Site" + std::to_string(n);
}

std::filesystem::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return {};
}

// The list of an installed program lives in the user's configuration folder, as the XDG base
// directory rules name it: a relative XDG_CONFIG_HOME is to be ignored. Empty when there is no
// home folder to put it in.
std::filesystem::path configListPath()
{
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
        config = xdg;
    else if (const std::filesystem::path home = homeFolder(); home.is_absolute())
        config = home / ".config";
    else
        return {};
    return config / "upormiva" / listFileName;
}

// Makes the missing folders of folder private to the user (0700), as the XDG rules ask for the
// configuration folder; existing folders are left as they are. 0 or the errno of the failed step.
int makePrivateFolders(const std::filesystem::path& folder)
{
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error))
        return 0;
    if (const int parent = makePrivateFolders(folder.parent_path()))
        return parent;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

} // namespace

CSiteArray::CSiteArray(SecretStore& store, SavePrompt& prompt, std::string listPath)
    : m_store(store), m_prompt(prompt), m_listPath(std::move(listPath))
{
    // The path names the file's entries in the secret store, so a relative one must not mean
    // different files as the working folder changes.
    if (!m_listPath.empty()) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(m_listPath, error);
        if (!error)
            m_listPath = absolute.lexically_normal().string();
    }
}

CSiteArray::~CSiteArray()
{
    RemoveAllSites();
}

std::string CSiteArray::GetSiteListPath() const
{
    if (!m_listPath.empty())
        return m_listPath;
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

void CSiteArray::LoadSites()
{
    RemoveAllSites();
    const std::string listPath = GetSiteListPath();
    const SiteListReader reader = SiteListReader::fromFile(listPath);
    // After the store has failed once, it is not asked again in this load: each further try
    // could wait out its timeout.
    bool storeAnswers = true;
    for (int n = 1;; ++n) {
        const std::string section = sectionName(n);
        std::string server = reader.text(section, "Server", {});
        if (server.empty())
            break;
        std::string name = reader.text(section, "Name", server);
        std::string user = reader.text(section, "User", {});
        std::string password = reader.text(section, "Password", {});
        bool unread = false;
        if (password.empty()) {
            std::string error;
            std::optional<std::string> stored;
            if (storeAnswers)
                stored = m_store.read(listPath, section, error);
            if (stored) {
                password = std::move(*stored);
            } else {
                storeAnswers = false;
                unread = true;
            }
        }
        std::string path = reader.text(section, "Path", "/");
        const int port = reader.integer(section, "Port", 21);
        const int passive = reader.integer(section, "Passive", 1);
        auto site = std::make_unique<CSiteInfo>(std::move(name), std::move(server), port, passive, std::move(user),
                                                std::move(password), std::move(path));
        // Keys of later versions: absent or empty, each gives what every older list meant.
        for (auto [key, field] : {std::pair{"Protocol", &site->m_protocol}, std::pair{"Encryption", &site->m_encryption},
                                  std::pair{"TlsPin", &site->m_tlsPin}, std::pair{"HostKey", &site->m_hostKey}}) {
            std::string value = reader.text(section, key, {});
            if (!value.empty())
                *field = std::move(value);
        }
        if (unread)
            m_unreadPasswords.emplace(site.get(), n);
        m_sites.push_back(std::move(site));
    }
    m_entryCeiling = std::max(m_entryCeiling, GetSiteCount());
}

bool CSiteArray::SaveSites()
{
    const std::string listPath = GetSiteListPath();
    const std::string bytes = formatSiteList(m_sites);
    // Only the usual folder is made: a list named by the user lies where the user said, or nowhere.
    const auto writeList = [&] {
        const int folder = m_listPath.empty() ? makePrivateFolders(std::filesystem::path(listPath).parent_path()) : 0;
        return folder != 0 ? folder : replaceFile(listPath, bytes);
    };
    while (const int error = writeList()) {
        if (!m_prompt.askRetry("Unable to open file " + listPath + " for writing. Error: " + std::strerror(error)))
            return false;
    }
    std::string error;
    if (!storePasswords(listPath, error))
        m_prompt.tellError("The site passwords could not be stored in the secret store. Error: " + error);
    return true;
}

bool CSiteArray::storePasswords(const std::string& listPath, std::string& error)
{
    // A password the store could not give at load may now belong to another entry, or to none:
    // fetch it before any entry is overwritten or removed.
    for (const auto& [site, n] : m_unreadPasswords) {
        if (!site->m_strPassword.empty())
            continue; // the user has typed a new one
        std::optional<std::string> stored = m_store.read(listPath, sectionName(n), error);
        if (!stored)
            return false; // the store still does not answer: leave every entry as it is
        site->m_strPassword = std::move(*stored);
    }
    m_unreadPasswords.clear();

    const int count = GetSiteCount();
    m_entryCeiling = std::max(m_entryCeiling, count);
    for (int n = 1; n <= count; ++n) {
        if (!m_store.write(listPath, sectionName(n), m_sites[static_cast<std::size_t>(n - 1)]->m_strPassword, error))
            return false;
    }
    for (int n = count + 1; n <= m_entryCeiling; ++n) {
        if (!m_store.remove(listPath, sectionName(n), error))
            return false;
    }
    m_entryCeiling = count;
    return true;
}

void CSiteArray::AddSite(CSiteInfo* site)
{
    if (site != nullptr)
        m_sites.emplace_back(site);
}

void CSiteArray::RemoveSite(int index)
{
    if (index < 0 || index >= GetSiteCount())
        return;
    const auto at = m_sites.begin() + index;
    m_unreadPasswords.erase(at->get());
    m_sites.erase(at);
}

void CSiteArray::RemoveAllSites()
{
    m_unreadPasswords.clear();
    for (auto& site : m_sites)
        site.reset(); // front to back
    m_sites.clear();
}

int CSiteArray::GetSiteCount() const
{
    return static_cast<int>(m_sites.size());
}

CSiteInfo* CSiteArray::findSite(const std::string& name) const
{
    for (const auto& site : m_sites) {
        if (site->m_strName == name)
            return site.get();
    }
    return nullptr;
}

CSiteInfo* CSiteArray::GetSite(int index) const
{
    if (index < 0 || index >= GetSiteCount())
        return nullptr;
    return m_sites[static_cast<std::size_t>(index)].get();
}
