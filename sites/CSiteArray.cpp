#include "sites/CSiteArray.h"

#include "base/Translation.h"
#include "base/UniqueFd.h"
#include "sites/FileReplacement.h"
#include "sites/SavePrompt.h"
#include "sites/SecretStore.h"
#include "sites/SiteListReader.h"
#include "sites/SiteListFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace {

const char* const listFileName = "upormiva.ini";
const char* const passwordKey = "Password";
// Names the entry that holds the site's password when it is not the section's own: written only
// while the store could not take the password into the section's own entry. An empty value: no
// entry holds one.
const char* const entryKey = "PasswordEntry";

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

// The whole file into bytes: 0, or the errno of the step that failed.
int readWholeFile(const std::string& path, std::string& bytes)
{
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return errno;
    bytes.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0)
            return 0;
        if (got < 0 && errno != EINTR)
            return errno;
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// The entry a PasswordEntry value names: 0 for none, and the section's own for anything but the
// entry of a later section. A password only ever waits in a later section's entry, since sites
// move up the list and never down; a save that writes the entries in list order then never
// overwrites one that another site still waits in.
int namedEntry(const std::string& value, int section)
{
    if (value.empty())
        return 0;
    const std::string prefix = "Site";
    if (value.size() <= prefix.size() || value.size() > prefix.size() + 9 || value.compare(0, prefix.size(), prefix) != 0)
        return section;
    const std::string digits = value.substr(prefix.size());
    if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos)
        return section;
    const int entry = std::stoi(digits);
    return entry > section ? entry : section;
}

// What a person sees for the entry in a keyring manager.
std::string entryLabel(const CSiteInfo& site)
{
    return "upormiva: " + site.m_strName + " (" + site.m_strUser + "@" + site.m_strServer + ")";
}

std::string siteNames(const std::vector<const CSiteInfo*>& sites)
{
    std::string names;
    for (const CSiteInfo* site : sites)
        names += (names.empty() ? "\"" : ", \"") + site->m_strName + "\"";
    return names;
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
    std::optional<std::string> storeFailure;
    for (int n = 1;; ++n) {
        const std::string section = sectionName(n);
        std::string server = reader.text(section, "Server", {});
        if (server.empty())
            break;
        std::string name = reader.text(section, "Name", server);
        std::string user = reader.text(section, "User", {});
        std::string password = reader.text(section, passwordKey, {});
        PasswordHome home;
        if (!password.empty()) {
            home.kind = PasswordHome::Kind::FileLine;
            home.line = reader.line(section, passwordKey).value_or(std::string());
            home.password = password;
        } else if (const int entry = namedEntry(reader.text(section, entryKey, section), n); entry != 0) {
            home.kind = PasswordHome::Kind::Entry;
            home.entry = entry;
            m_storedEntries.insert(entry);
            std::string error;
            std::optional<std::string> stored;
            if (!storeFailure)
                stored = m_store.read(listPath, sectionName(entry), error);
            // Not under this list's key (a copied or moved list): an entry of the same site, user
            // and server under another list's. The next save stores it under this list's key and
            // leaves the other where it is.
            if (stored && stored->empty())
                stored = m_store.findByLabel(entryLabel(CSiteInfo(name, server, 0, 0, user, {}, {})), error);
            if (stored) {
                password = std::move(*stored);
                home.password = password;
            } else {
                if (!storeFailure)
                    storeFailure = error;
                home.known = false;
                home.error = *storeFailure;
            }
        }
        std::string path = reader.text(section, "Path", "/");
        const int port = reader.integer(section, "Port", 21);
        const int passive = reader.integer(section, "Passive", 1);
        auto site = std::make_unique<CSiteInfo>(std::move(name), std::move(server), port, passive, std::move(user),
                                                std::move(password), std::move(path));
        // Keys of later versions: absent or empty, each gives what every older list meant.
        for (const AddedSiteKey& key : addedSiteKeys()) {
            std::string value = reader.text(section, key.name, {});
            if (!value.empty())
                (*site).*key.field = std::move(value);
        }
        site->m_connections = reader.integer(section, "Connections", 4);
        site->m_safeReplace = reader.integer(section, "SafeReplace", 1) != 0 ? 1 : 0;
        m_homes.emplace(site.get(), std::move(home));
        m_sites.push_back(std::move(site));
    }
    for (int n = 1; n <= GetSiteCount(); ++n)
        m_storedEntries.insert(n);
}

bool CSiteArray::SaveSites()
{
    const std::string listPath = GetSiteListPath();
    // The list goes beside the file first, as it will be when the store takes every password: a
    // file that cannot be written is found out before the store is touched, and Cancel then
    // leaves both as they were. A list may hold passwords and always names the user's servers:
    // it is the user's alone.
    FileReplacement file(listPath, true);
    const std::string hoped = formatSiteList(m_sites);
    if (!writeListFile(file, listPath, hoped, false))
        return false;
    const Unstored unstored = storePasswords(listPath);
    if (!writeListFile(file, listPath, formatSiteList(m_sites, unstored.keptLines), true))
        return false;
    if (unstored.dropped.size() == 1)
        m_prompt.tellError(filled(translated("sites", "The site list was saved without the new password of the site %1."),
                                  {siteNames(unstored.dropped)}));
    else if (!unstored.dropped.empty())
        m_prompt.tellError(filled(translated("sites", "The site list was saved without the new passwords of the sites %1."),
                                  {siteNames(unstored.dropped)}));
    return true;
}

bool CSiteArray::saveTrust(const CSiteInfo& site)
{
    const auto at = std::find_if(m_sites.begin(), m_sites.end(), [&](const auto& held) { return held.get() == &site; });
    if (at == m_sites.end())
        return false;
    const std::string section = sectionName(static_cast<int>(at - m_sites.begin()) + 1);
    const std::string listPath = GetSiteListPath();
    std::string bytes;
    if (const int error = readWholeFile(listPath, bytes)) {
        m_prompt.tellError(filled(translated("sites", "Unable to read the site list %1. Error: %2"),
                                  {listPath, std::strerror(error)}));
        return false;
    }
    // The file may have changed since it was read: one site's trust must never land in another's section.
    const SiteListReader reader(bytes);
    const std::string server = reader.text(section, "Server", {});
    if (server != site.m_strServer || reader.text(section, "Name", server) != site.m_strName) {
        m_prompt.tellError(filled(translated("sites", "The site list %1 has changed since it was read: section %2 no "
                                                      "longer holds the site \"%3\". Nothing was written."),
                                  {listPath, section, site.m_strName}));
        return false;
    }
    for (const AddedSiteKey& key : addedSiteKeys()) {
        const std::string& value = site.*key.field;
        if (key.trusted && !value.empty() && reader.text(section, key.name, {}) != value)
            bytes = withKeyLine(bytes, section, key.name, value);
    }
    FileReplacement file(listPath);
    return writeListFile(file, listPath, bytes, true);
}

bool CSiteArray::writeListFile(FileReplacement& file, const std::string& listPath, const std::string& bytes, bool commit)
{
    for (;;) {
        // Only the usual folder is made: a list named by the user lies where the user said, or nowhere.
        int error = m_listPath.empty() ? makePrivateFolders(std::filesystem::path(listPath).parent_path()) : 0;
        if (error == 0)
            error = file.write(bytes);
        if (error == 0 && commit)
            error = file.commit();
        if (error == 0)
            return true;
        if (!m_prompt.askRetry(filled(translated("sites", "Unable to open file %1 for writing. Error: %2"),
                                      {listPath, std::strerror(error)})))
            return false;
    }
}

CSiteArray::Unstored CSiteArray::storePasswords(const std::string& listPath)
{
    const std::size_t count = m_sites.size();
    // Entries are written in list order, so a password still waiting in a later section's entry
    // is never overwritten before its own site has been stored; the first refusal ends the
    // writing, since every further call could wait out the store's timeout.
    std::size_t stored = 0;
    bool fetched = false;
    std::string error;
    Unstored unstored;
    for (;;) {
        if (!fetched)
            fetched = fetchUnreadPasswords(listPath, error);
        while (fetched && stored < count) {
            const CSiteInfo& site = *m_sites[stored];
            if (!m_store.write(listPath, sectionName(static_cast<int>(stored) + 1), entryLabel(site),
                               site.m_strPassword, error))
                break;
            ++stored;
        }
        if (stored == count)
            break;
        // A password that only memory holds is asked about before the list is written; the
        // others keep their place in the file or the store, so nothing is lost by going on.
        std::vector<const CSiteInfo*> typed;
        for (std::size_t i = stored; i < count; ++i) {
            if (isNewPassword(*m_sites[i]))
                typed.push_back(m_sites[i].get());
        }
        if (typed.empty())
            break;
        const bool one = typed.size() == 1;
        const std::string question =
            filled(one ? translated("sites", "The password of the site %1 could not be stored in the secret store. Error: "
                                             "%2\n\nUnlock the keyring and choose Retry, or choose Cancel to save the "
                                             "site list without this password.")
                       : translated("sites", "The passwords of the sites %1 could not be stored in the secret store. "
                                             "Error: %2\n\nUnlock the keyring and choose Retry, or choose Cancel to save "
                                             "the site list without these passwords."),
                   {siteNames(typed), error});
        if (!m_prompt.askRetry(question)) {
            unstored.dropped = std::move(typed);
            break;
        }
    }

    for (std::size_t i = 0; i < count; ++i) {
        const CSiteInfo& site = *m_sites[i];
        const int section = static_cast<int>(i) + 1;
        if (i < stored) {
            PasswordHome& home = m_homes[&site];
            home = PasswordHome{};
            home.kind = PasswordHome::Kind::Entry;
            home.entry = section;
            home.password = site.m_strPassword;
            unstored.keptLines.emplace_back();
        } else {
            unstored.keptLines.push_back(keptLine(site, section));
        }
    }
    if (stored == count)
        removeUnusedEntries(listPath);
    return unstored;
}

bool CSiteArray::fetchUnreadPasswords(const std::string& listPath, std::string& error)
{
    for (const auto& site : m_sites) {
        const auto found = m_homes.find(site.get());
        if (found == m_homes.end())
            continue;
        PasswordHome& home = found->second;
        if (home.kind != PasswordHome::Kind::Entry || home.known || !site->m_strPassword.empty())
            continue; // known, or the user has typed a new one
        std::optional<std::string> stored = m_store.read(listPath, sectionName(home.entry), error);
        if (!stored)
            return false;
        site->m_strPassword = *stored;
        home.password = std::move(*stored);
        home.known = true;
    }
    return true;
}

bool CSiteArray::isNewPassword(const CSiteInfo& site) const
{
    const auto found = m_homes.find(&site);
    if (found == m_homes.end() || found->second.kind == PasswordHome::Kind::None)
        return !site.m_strPassword.empty();
    const PasswordHome& home = found->second;
    if (home.kind == PasswordHome::Kind::Entry && !home.known)
        return !site.m_strPassword.empty(); // empty: not loaded, and still where it was
    return site.m_strPassword != home.password;
}

std::string CSiteArray::keptLine(const CSiteInfo& site, int section) const
{
    const auto found = m_homes.find(&site);
    if (found == m_homes.end() || found->second.kind == PasswordHome::Kind::None)
        return std::string(entryKey) + "="; // the section's own entry may hold another site's password
    const PasswordHome& home = found->second;
    if (home.kind == PasswordHome::Kind::FileLine)
        return home.line;
    return home.entry == section ? std::string() : std::string(entryKey) + "=" + sectionName(home.entry);
}

void CSiteArray::removeUnusedEntries(const std::string& listPath)
{
    // Every site's password is in its own section's entry now; the later entries are unused.
    std::string error;
    for (auto entry = m_storedEntries.upper_bound(GetSiteCount()); entry != m_storedEntries.end();) {
        if (!m_store.remove(listPath, sectionName(*entry), error))
            return; // left for a later save
        entry = m_storedEntries.erase(entry);
    }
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
    m_homes.erase(at->get());
    m_sites.erase(at);
}

void CSiteArray::RemoveAllSites()
{
    m_homes.clear();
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

std::optional<std::string> CSiteArray::unreadPassword(const CSiteInfo& site) const
{
    const auto found = m_homes.find(&site);
    if (found == m_homes.end() || found->second.kind != PasswordHome::Kind::Entry || found->second.known
        || !site.m_strPassword.empty())
        return std::nullopt;
    return found->second.error;
}

bool CSiteArray::passwordNotFound(const CSiteInfo& site) const
{
    const auto found = m_homes.find(&site);
    return found != m_homes.end() && found->second.kind == PasswordHome::Kind::Entry && found->second.known
        && found->second.password.empty() && site.m_strPassword.empty();
}

CSiteInfo* CSiteArray::GetSite(int index) const
{
    if (index < 0 || index >= GetSiteCount())
        return nullptr;
    return m_sites[static_cast<std::size_t>(index)].get();
}
