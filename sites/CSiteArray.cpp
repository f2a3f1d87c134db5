#include "sites/CSiteArray.h"

#include "sites/FileReplacer.h"
#include "sites/SavePrompt.h"
#include "sites/SecretStore.h"
#include "sites/SiteListReader.h"
#include "sites/SiteListWriter.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

namespace {

const char* const listFileName = "upormiva.ini";

std::string sectionName(int n)
{
    return "Site" + std::to_string(n);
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
            m_listPath = absolute.string();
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
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path())
        return listFileName;
    return (executable.parent_path() / listFileName).string();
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
    const std::string bytes = SiteListWriter::format(m_sites);
    while (const int error = FileReplacer::replace(listPath, bytes)) {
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

CSiteInfo* CSiteArray::GetSite(int index) const
{
    if (index < 0 || index >= GetSiteCount())
        return nullptr;
    return m_sites[static_cast<std::size_t>(index)].get();
}
