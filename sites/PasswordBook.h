#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CSiteInfo;
class SavePrompt;
class SecretStore;
class SiteListReader;
struct StoredSecret;

// Where each record's password is kept outside memory (a Password line of the file, an entry of
// the secret store, or nowhere), as far as the site list knows, and how a save stores the
// passwords: in list order, each site's in its own section's entry, without losing one that only
// another entry holds while the store refuses. One owner: the CSiteArray of the list.
class PasswordBook
{
public:
    // What a save kept out of the store: per record, the line its section keeps instead (or
    // nothing), and the sites whose new password the user chose to save without.
    struct Unstored
    {
        std::vector<std::string> keptLines;
        std::vector<const CSiteInfo*> dropped;
    };

    PasswordBook(SecretStore& store, SavePrompt& prompt); // both borrowed

    // Starts a load of the list at listPath: every home is forgotten.
    void beginLoad();
    // The password of section n (from 1) as its Password line or the store gives it; empty when
    // there is none or the store could not give it. Its home goes to the record given next to
    // keep (one call of keep after each call of loadPassword). After the store has failed once
    // in a load it is not asked again: each further try could wait out its timeout.
    std::string loadPassword(const SiteListReader& reader, int n, const std::string& listPath);
    void keep(const CSiteInfo* site);
    // After the load of count sites: their own entries may exist in the store too.
    void endLoad(int count);

    void forget(const CSiteInfo* site);
    void clear();

    // Stores every record's password in its section's entry, in list order; asks (Retry, Cancel)
    // about a password that only memory holds when the store refuses it.
    Unstored store(const std::vector<std::unique_ptr<CSiteInfo>>& sites, const std::string& listPath);

    // The secret store's error when it could not give this site's password at load and nothing
    // has taken that password's place since; nullopt when the password is known.
    std::optional<std::string> unreadPassword(const CSiteInfo& site) const;
    // True when the store answered at load but had no password for the site, under this list's
    // key or any other, the file gave none and none has been typed since.
    bool passwordNotFound(const CSiteInfo& site) const;

    // The sites' names for a message: "a", "b".
    static std::string siteNames(const std::vector<const CSiteInfo*>& sites);

private:
    struct Home
    {
        enum class Kind { None, FileLine, Entry };
        Kind kind = Kind::None;
        std::string line;     // FileLine: the file's Password line, as read
        int entry = 0;        // Entry: the entry's number, as in "Site" + number
        bool known = true;    // Entry: false while the store has not given the entry's password
        std::string password; // what the home holds, when known
        std::string error;    // Entry not known: why the store could not give it
    };

    // Fetches the passwords the store could not give at load, before their entries change hands.
    bool fetchUnreadPasswords(const std::vector<std::unique_ptr<CSiteInfo>>& sites, const std::string& listPath,
                              std::string& error);
    // Whether the record's password is one that no home holds: typed in since the load.
    bool isNewPassword(const CSiteInfo& site) const;
    std::string keptLine(const CSiteInfo& site, int section) const;
    void removeUnusedEntries(int count, const std::string& listPath);

    // What an entry of this list's key is known to hold, as this book last read or wrote it: a save
    // writes only the entries whose password or label would change, since every write of a
    // keyring can cost it a rewrite of its whole file.
    struct Held
    {
        std::string password;
        std::optional<std::string> label; // nullopt: a store that reads entries one by one tells none
    };
    bool holds(int entry, const std::string& password, const std::string& label) const;

    SecretStore& m_store;
    SavePrompt& m_prompt;
    std::map<int, Held> m_held;
    std::map<const CSiteInfo*, Home> m_homes; // records without one have no stored password
    // Entries that may exist in the store; those no record uses are removed by a save.
    std::set<int> m_storedEntries;
    Home m_loaded;                             // loadPassword's home, until keep
    std::optional<std::string> m_storeFailure; // the store's error in this load
    // Every entry of the list, asked of the store once in a load before the first entry is read;
    // nullopt: each entry is read on its own.
    std::optional<std::map<std::string, StoredSecret>> m_allEntries;
    bool m_allEntriesAsked = false;
};
