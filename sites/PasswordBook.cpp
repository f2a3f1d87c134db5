#include "sites/PasswordBook.h"

#include <utility>

#include "base/SecretWipe.h"
#include "base/Translation.h"
#include "sites/CSiteInfo.h"
#include "sites/SavePrompt.h"
#include "sites/SecretStore.h"
#include "sites/SiteListFormat.h"
#include "sites/SiteListReader.h"

namespace {

const char* const passwordKey = "Password";
// Names the entry that holds the site's password when it is not the section's own: written only
// while the store could not take the password into the section's own entry. An empty value: no
// entry holds one.
const char* const entryKey = "PasswordEntry";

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


} // namespace

PasswordBook::PasswordBook(SecretStore& store, SavePrompt& prompt)
    : m_store(store)
    , m_prompt(prompt)
{
}

void PasswordBook::beginLoad()
{
    clear();
    m_held.clear();
    m_storeFailure.reset();
    m_allEntries.reset();
    m_allEntriesAsked = false;
}

std::string PasswordBook::loadPassword(const SiteListReader& reader, int n, const std::string& listPath)
{
    const std::string section = siteSection(n);
    Home home;
    std::string password = reader.text(section, passwordKey, {});
    if (!password.empty()) {
        home.kind = Home::Kind::FileLine;
        home.line = reader.line(section, passwordKey).value_or(std::string());
        home.password = password;
    } else if (const int entry = namedEntry(reader.text(section, entryKey, section), n); entry != 0) {
        home.kind = Home::Kind::Entry;
        home.entry = entry;
        m_storedEntries.insert(entry);
        std::string error;
        std::optional<std::string> stored;
        std::optional<std::string> label;
        if (m_allEntries) {
            const auto held = m_allEntries->find(siteSection(entry));
            stored = held == m_allEntries->end() ? std::string() : held->second.secret;
            if (held != m_allEntries->end())
                label = held->second.label;
        } else if (!m_storeFailure) {
            stored = m_store.read(listPath, siteSection(entry), error);
            // The first entry that the store gives proves it answers; the others come at once.
            // (Asked first, a bus that never answers could hold the window before any timeout.)
            if (stored && !m_allEntriesAsked) {
                m_allEntriesAsked = true;
                std::string failure;
                m_allEntries = m_store.readAll(listPath, failure);
                if (!m_allEntries && !failure.empty())
                    m_storeFailure = failure;
                if (m_allEntries) {
                    const auto held = m_allEntries->find(siteSection(entry));
                    if (held != m_allEntries->end() && held->second.secret == *stored)
                        label = held->second.label;
                }
            }
        }
        if (stored)
            m_held[entry] = Held{*stored, label};
        const std::string server = reader.text(section, "Server", {});
        const CSiteInfo named(reader.text(section, "Name", server), server, 0, 0, reader.text(section, "User", {}), {},
                              {});
        // Not under this list's key (a copied or moved list): an entry of the same site, user
        // and server under another list's. The next save stores it under this list's key and
        // leaves the other where it is.
        if (stored && stored->empty())
            stored = m_store.findByLabel(entryLabel(named), error);
        if (stored) {
            password = std::move(*stored);
            home.password = password;
        } else {
            if (!m_storeFailure)
                m_storeFailure = error;
            home.known = false;
            home.error = *m_storeFailure;
        }
    }
    m_loaded = std::move(home);
    return password;
}

void PasswordBook::keep(const CSiteInfo* site)
{
    m_homes[site] = std::move(m_loaded);
    m_loaded = Home();
}

void PasswordBook::endLoad(int count)
{
    if (m_allEntries) {
        for (auto& [entry, stored] : *m_allEntries)
            wipeSecret(stored.secret);
        m_allEntries.reset();
    }
    for (int n = 1; n <= count; ++n)
        m_storedEntries.insert(n);
}

void PasswordBook::forget(const CSiteInfo* site)
{
    m_homes.erase(site);
}

void PasswordBook::clear()
{
    m_homes.clear();
}

PasswordBook::Unstored PasswordBook::store(const std::vector<std::unique_ptr<CSiteInfo>>& sites, const std::string& listPath)
{
    const std::size_t count = sites.size();
    // Entries are written in list order, so a password still waiting in a later section's entry
    // is never overwritten before its own site has been stored; the first refusal ends the
    // writing, since every further call could wait out the store's timeout.
    std::size_t stored = 0;
    bool fetched = false;
    std::string error;
    Unstored unstored;
    for (;;) {
        if (!fetched)
            fetched = fetchUnreadPasswords(sites, listPath, error);
        while (fetched && stored < count) {
            const CSiteInfo& site = *sites[stored];
            const int entry = static_cast<int>(stored) + 1;
            const std::string label = entryLabel(site);
            if (!holds(entry, site.m_strPassword, label)) {
                if (!m_store.write(listPath, siteSection(entry), label, site.m_strPassword, error))
                    break;
                m_held[entry] = Held{site.m_strPassword, label};
            }
            ++stored;
        }
        if (stored == count)
            break;
        // A password that only memory holds is asked about before the list is written; the
        // others keep their place in the file or the store, so nothing is lost by going on.
        std::vector<const CSiteInfo*> typed;
        for (std::size_t i = stored; i < count; ++i) {
            if (isNewPassword(*sites[i]))
                typed.push_back(sites[i].get());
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
        const CSiteInfo& site = *sites[i];
        const int section = static_cast<int>(i) + 1;
        if (i < stored) {
            Home& home = m_homes[&site];
            home = Home{};
            home.kind = Home::Kind::Entry;
            home.entry = section;
            home.password = site.m_strPassword;
            unstored.keptLines.emplace_back();
        } else {
            unstored.keptLines.push_back(keptLine(site, section));
        }
    }
    if (stored == count)
        removeUnusedEntries(static_cast<int>(count), listPath);
    return unstored;
}

bool PasswordBook::fetchUnreadPasswords(const std::vector<std::unique_ptr<CSiteInfo>>& sites,
                                        const std::string& listPath, std::string& error)
{
    for (const auto& site : sites) {
        const auto found = m_homes.find(site.get());
        if (found == m_homes.end())
            continue;
        Home& home = found->second;
        if (home.kind != Home::Kind::Entry || home.known || !site->m_strPassword.empty())
            continue; // known, or the user has typed a new one
        std::optional<std::string> stored = m_store.read(listPath, siteSection(home.entry), error);
        if (!stored)
            return false;
        site->m_strPassword = *stored;
        m_held[home.entry] = Held{*stored, std::nullopt};
        home.password = std::move(*stored);
        home.known = true;
    }
    return true;
}

bool PasswordBook::isNewPassword(const CSiteInfo& site) const
{
    const auto found = m_homes.find(&site);
    if (found == m_homes.end() || found->second.kind == Home::Kind::None)
        return !site.m_strPassword.empty();
    const Home& home = found->second;
    if (home.kind == Home::Kind::Entry && !home.known)
        return !site.m_strPassword.empty(); // empty: not loaded, and still where it was
    return site.m_strPassword != home.password;
}

std::string PasswordBook::keptLine(const CSiteInfo& site, int section) const
{
    const auto found = m_homes.find(&site);
    if (found == m_homes.end() || found->second.kind == Home::Kind::None)
        return std::string(entryKey) + "="; // the section's own entry may hold another site's password
    const Home& home = found->second;
    if (home.kind == Home::Kind::FileLine)
        return home.line;
    return home.entry == section ? std::string() : std::string(entryKey) + "=" + siteSection(home.entry);
}

void PasswordBook::removeUnusedEntries(int count, const std::string& listPath)
{
    // Every site's password is in its own section's entry now; the later entries are unused.
    std::string error;
    for (auto entry = m_storedEntries.upper_bound(count); entry != m_storedEntries.end();) {
        if (!m_store.remove(listPath, siteSection(*entry), error))
            return; // left for a later save
        m_held.erase(*entry);
        entry = m_storedEntries.erase(entry);
    }
}

bool PasswordBook::holds(int entry, const std::string& password, const std::string& label) const
{
    const auto found = m_held.find(entry);
    // An empty password reads the same from an absent entry as from an empty one, label or not.
    return found != m_held.end() && found->second.password == password
        && (password.empty() || (found->second.label && *found->second.label == label));
}

bool PasswordBook::passwordNotFound(const CSiteInfo& site) const
{
    const auto found = m_homes.find(&site);
    return found != m_homes.end() && found->second.kind == Home::Kind::Entry && found->second.known
        && found->second.password.empty() && site.m_strPassword.empty();
}

std::optional<std::string> PasswordBook::unreadPassword(const CSiteInfo& site) const
{
    const auto found = m_homes.find(&site);
    if (found == m_homes.end() || found->second.kind != Home::Kind::Entry || found->second.known
        || !site.m_strPassword.empty())
        return std::nullopt;
    return found->second.error;
}

std::string PasswordBook::siteNames(const std::vector<const CSiteInfo*>& sites)
{
    std::string names;
    for (const CSiteInfo* site : sites)
        names += (names.empty() ? "\"" : ", \"") + site->m_strName + "\"";
    return names;
}
