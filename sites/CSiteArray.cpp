/*
 * Keeps the sites in memory and carries them to and from one list file. Loading turns the numbered
 * sections into records, registers each with the password book, and remembers a hash of the bytes
 * read. Saving compares the file with that hash and refuses if it differs, so another program's
 * changes are not overwritten. SaveSites formats the whole list again, while saveTrust edits a few
 * key lines in the bytes it has just read. Both end in writeListFile, which asks the user whether
 * to retry after a failure, and both then bring the hash up to date.
 */
#include "sites/CSiteArray.h"

#include "base/FileReplacement.h"
#include "base/LocalFile.h"
#include "base/Translation.h"
#include "sites/SavePrompt.h"
#include "sites/SecretStore.h"
#include "sites/SiteListReader.h"
#include "sites/SiteListFormat.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

CSiteArray::CSiteArray(SecretStore& store, SavePrompt& prompt, std::string listPath)
    : m_prompt(prompt), m_location(std::move(listPath)), m_passwords(store, prompt)
{
}

CSiteArray::~CSiteArray()
{
    RemoveAllSites();
}

std::string CSiteArray::GetSiteListPath() const
{
    return m_location.path();
}

void CSiteArray::LoadSites()
{
    // Deletes every record, so pointers got earlier from GetSite, findSite or records are dangling
    // after a load.
    RemoveAllSites();
    const std::string listPath = GetSiteListPath();
    const LocalFileContents file = readLocalFileAndMode(listPath, SiteListReader::maxFileBytes);
    // Doubles as a flag: SaveSites refuses while it is not 0, and a later load that finds a file
    // of acceptable size resets it.
    m_unreadSize = file.kind == LocalFileContents::Kind::TooLarge ? file.size : 0;
    m_loaded = true;
    // An empty regular file still has a hash, so it differs from nullopt, which stands for a
    // missing or otherwise unusable file.
    m_loadedFile = file.kind == LocalFileContents::Kind::Regular ? std::optional(std::hash<std::string>()(file.bytes))
                                                                 : std::nullopt;
    const SiteListReader reader(file.kind == LocalFileContents::Kind::Regular ? std::string_view(file.bytes)
                                                                               : std::string_view{});
    m_passwords.beginLoad();
    // Sections count from 1 and the first one without a Server ends the list: with sections 1, 2
    // and 4 in the file, two sites are loaded. An empty view ends it at n = 1.
    for (int n = 1;; ++n) {
        const std::string section = siteSection(n);
        std::string server = reader.text(section, "Server", {});
        if (server.empty())
            break;
        // The server stands in for a missing name, so this must run before server is moved into
        // the record below.
        std::string name = reader.text(section, "Name", server);
        std::string user = reader.text(section, "User", {});
        std::string password = m_passwords.loadPassword(reader, n, listPath);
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
        site->m_hostConnections = reader.integer(section, "HostConnections", 0);
        // Any value but 0 becomes 1, so 7 is held as 1; the two connection counts above are kept
        // as they stand.
        site->m_safeReplace = reader.integer(section, "SafeReplace", 1) != 0 ? 1 : 0;
        // Must come before the move, which leaves site null. The record stays at its address when
        // the vector grows, so the pointer given here remains good.
        m_passwords.keep(site.get());
        m_sites.push_back(std::move(site));
    }
    m_passwords.endLoad(GetSiteCount());
}

bool CSiteArray::SaveSites()
{
    const std::string listPath = GetSiteListPath();
    // Whatever that file is, it was never read as a list: writing the list over it would lose it.
    if (m_unreadSize != 0) {
        m_prompt.tellError(filled(translated("sites", "The site list %1 was not saved: the file there holds %2 bytes, "
                                                      "more than a site list can, and is left as it is."),
                                  {listPath, std::to_string(m_unreadSize)}));
        return false;
    }
    // Two nullopts compare equal: a file that was missing at load and still is may be written,
    // while one created since is refused. Without a load there is nothing to compare with.
    if (m_loaded && fileNow() != m_loadedFile) {
        m_prompt.tellError(filled(translated("sites", "The site list %1 was not saved: it has changed since it was read "
                                                      "(another program, such as upormiva-cli, wrote it), and is left "
                                                      "as it is. Open the list again to see the change."),
                                  {listPath}));
        return false;
    }
    // The list goes beside the file first, as it will be when the store takes every password: a
    // file that cannot be written is found out before the store is touched, and Cancel then
    // leaves both as they were. A list may hold passwords and always names the user's servers:
    // it is the user's alone.
    FileReplacement file(listPath, true);
    const std::string hoped = formatSiteList(m_sites);
    if (!writeListFile(file, listPath, hoped, false))
        return false;
    const PasswordBook::Unstored unstored = m_passwords.store(m_sites, listPath);
    // Formatted anew because the lines in keptLines, known once the store has answered, can make
    // the text differ from hoped.
    const std::string bytes = formatSiteList(m_sites, unstored.keptLines);
    if (!writeListFile(file, listPath, bytes, true))
        return false;
    // Without this the next save would take our own write for another program's change and refuse.
    m_loadedFile = std::hash<std::string>()(bytes);
    if (unstored.dropped.size() == 1)
        m_prompt.tellError(filled(translated("sites", "The site list was saved without the new password of the site %1."),
                                  {PasswordBook::siteNames(unstored.dropped)}));
    else if (!unstored.dropped.empty())
        m_prompt.tellError(filled(translated("sites", "The site list was saved without the new passwords of the sites %1."),
                                  {PasswordBook::siteNames(unstored.dropped)}));
    return true;
}

bool CSiteArray::saveTrust(const CSiteInfo& site)
{
    // Matched by address, not by name: a copy of a record is not found and gives false with no
    // message.
    const auto at = std::find_if(m_sites.begin(), m_sites.end(), [&](const auto& held) { return held.get() == &site; });
    if (at == m_sites.end())
        return false;
    // Index 0 is section 1. If an earlier site was removed in memory but not saved, the number no
    // longer fits the file, and the check of server and name below refuses the write.
    const std::string section = siteSection(static_cast<int>(at - m_sites.begin()) + 1);
    const std::string listPath = GetSiteListPath();
    std::string bytes;
    if (const int error = readLocalFile(listPath, bytes, SiteListReader::maxFileBytes)) {
        m_prompt.tellError(filled(translated("sites", "Unable to read the site list %1. Error: %2"),
                                  {listPath, std::strerror(error)}));
        return false;
    }
    // The file may have changed since it was read: one site's trust must never land in another's section.
    const SiteListReader reader(bytes);
    // Name falls back to the server as in LoadSites; otherwise a section without a Name key would
    // never match its own record.
    const std::string server = reader.text(section, "Server", {});
    if (server != site.m_strServer || reader.text(section, "Name", server) != site.m_strName) {
        m_prompt.tellError(filled(translated("sites", "The site list %1 has changed since it was read: section %2 no "
                                                      "longer holds the site \"%3\". Nothing was written."),
                                  {listPath, section, site.m_strName}));
        return false;
    }
    // A file changed since it was read stays changed for SaveSites: trust is no reason to save over it.
    const bool asLoaded = std::hash<std::string>()(bytes) == m_loadedFile;
    for (const AddedSiteKey& key : addedSiteKeys()) {
        const std::string& value = site.*key.field;
        // An empty value is skipped, so a record without a pin or key never blanks the one in the
        // file.
        if (key.trusted && !value.empty() && reader.text(section, key.name, {}) != value)
            bytes = withKeyLine(bytes, section, key.name, value);
    }
    FileReplacement file(listPath);
    if (!writeListFile(file, listPath, bytes, true))
        return false;
    if (asLoaded)
        m_loadedFile = std::hash<std::string>()(bytes);
    return true;
}

std::optional<std::size_t> CSiteArray::fileNow() const
{
    const LocalFileContents file = readLocalFileAndMode(GetSiteListPath(), SiteListReader::maxFileBytes);
    return file.kind == LocalFileContents::Kind::Regular ? std::optional(std::hash<std::string>()(file.bytes))
                                                         : std::nullopt;
}

bool CSiteArray::writeListFile(FileReplacement& file, const std::string& listPath, const std::string& bytes, bool commit)
{
    // Each step runs only if the one before returned 0, and a retry starts again from the folder.
    // With commit false it stops after the write.
    for (;;) {
        int error = m_location.prepareFolder(listPath);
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

void CSiteArray::AddSite(CSiteInfo* site)
{
    // The pointer must come from new and belong to no other owner, as the array will delete it.
    if (site != nullptr)
        m_sites.emplace_back(site);
}

void CSiteArray::RemoveSite(int index)
{
    if (index < 0 || index >= GetSiteCount())
        return;
    const auto at = m_sites.begin() + index;
    // Before erase, which deletes the record the pointer refers to. Later sites then move down by
    // one index, and so by one section at the next save.
    m_passwords.forget(at->get());
    m_sites.erase(at);
}

void CSiteArray::RemoveAllSites()
{
    // The book lets go of the records while they still exist.
    m_passwords.clear();
    // Reset one by one because the standard does not promise in which order clear destroys the
    // elements.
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
    return m_passwords.unreadPassword(site);
}

bool CSiteArray::passwordNotFound(const CSiteInfo& site) const
{
    return m_passwords.passwordNotFound(site);
}

CSiteInfo* CSiteArray::GetSite(int index) const
{
    if (index < 0 || index >= GetSiteCount())
        return nullptr;
    return m_sites[static_cast<std::size_t>(index)].get();
}

std::vector<CSiteInfo*> CSiteArray::records(const CSiteInfo* except) const
{
    std::vector<CSiteInfo*> found;
    // A null except leaves nothing out, since AddSite turns null away and no entry is null.
    for (const std::unique_ptr<CSiteInfo>& site : m_sites)
        if (site.get() != except)
            found.push_back(site.get());
    return found;
}
