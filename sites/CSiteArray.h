#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sites/CSiteInfo.h"

class FileReplacement;
class SavePrompt;
class SecretStore;

// The ordered list of sites, owning its records, and the site list file that keeps it.
class CSiteArray
{
public:
    // store and prompt are borrowed. listPath empty: upormiva.ini beside the executable when it
    // is there, else in the user's configuration folder (made on the first save); otherwise it is
    // made absolute, since it names the file's entries in the secret store.
    CSiteArray(SecretStore& store, SavePrompt& prompt, std::string listPath = {});
    virtual ~CSiteArray(); // deletes the records front to back

    std::string GetSiteListPath() const;
    void LoadSites();
    bool SaveSites();
    // Writes the site's TlsPin and HostKey into its section of the list file where they differ
    // from what the file holds, and leaves every other byte of the file as it is; the secret store
    // is not touched. False, after the prompt has said why, when the file cannot be read, no
    // longer holds the site in the section it was read from, or cannot be written.
    bool saveTrust(const CSiteInfo& site);
    void AddSite(CSiteInfo* site); // takes ownership
    void RemoveSite(int index);
    void RemoveAllSites();
    int GetSiteCount() const;
    CSiteInfo* GetSite(int index) const;
    // The first site of that name, still owned by the array; null when there is none.
    CSiteInfo* findSite(const std::string& name) const;
    // The secret store's error when it could not give this site's password at load and nothing
    // has taken that password's place since (one typed in, or filled in by the caller); nullopt
    // when the password is known.
    std::optional<std::string> unreadPassword(const CSiteInfo& site) const;
    // True when the store answered at load but had no password for the site, under this list's
    // key or any other, the file gave none and none has been typed since.
    bool passwordNotFound(const CSiteInfo& site) const;

private:
    // Where a record's password is kept outside memory, as far as the array knows.
    struct PasswordHome
    {
        enum class Kind { None, FileLine, Entry };
        Kind kind = Kind::None;
        std::string line;     // FileLine: the file's Password line, as read
        int entry = 0;        // Entry: the entry's number, as in "Site" + number
        bool known = true;    // Entry: false while the store has not given the entry's password
        std::string password; // what the home holds, when known
        std::string error;    // Entry not known: why the store could not give it
    };

    // What a save kept out of the store: per record, the line its section keeps instead (or
    // nothing), and the sites whose new password the user chose to save without.
    struct Unstored
    {
        std::vector<std::string> keptLines;
        std::vector<const CSiteInfo*> dropped;
    };

    bool writeListFile(FileReplacement& file, const std::string& listPath, const std::string& bytes, bool commit);
    Unstored storePasswords(const std::string& listPath);
    // Fetches the passwords the store could not give at load, before their entries change hands.
    bool fetchUnreadPasswords(const std::string& listPath, std::string& error);
    // Whether the record's password is one that no home holds: typed in since the load.
    bool isNewPassword(const CSiteInfo& site) const;
    std::string keptLine(const CSiteInfo& site, int section) const;
    void removeUnusedEntries(const std::string& listPath);

    SecretStore& m_store;
    SavePrompt& m_prompt;
    std::string m_listPath;
    std::vector<std::unique_ptr<CSiteInfo>> m_sites;
    std::map<const CSiteInfo*, PasswordHome> m_homes; // records without one have no stored password
    // Entries that may exist in the store; those no record uses are removed by a save.
    std::set<int> m_storedEntries;
};
