#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sites/CSiteInfo.h"
#include "sites/PasswordBook.h"
#include "sites/SiteListLocation.h"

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
    // A missing or unreadable file, or one larger than a site list can be, reads as an empty
    // list; SaveSites then leaves a file that was too large as it is.
    void LoadSites();
    // Refuses, after the prompt has said why, when the file has changed since LoadSites read it
    // (the command line or another window wrote it): saving over it would lose what was written.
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
    // Every record, still owned by the array, in list order; except (when given) left out.
    std::vector<CSiteInfo*> records(const CSiteInfo* except = nullptr) const;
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
    bool writeListFile(FileReplacement& file, const std::string& listPath, const std::string& bytes, bool commit);
    // What the file holds now, in the form m_loadedFile keeps.
    std::optional<std::size_t> fileNow() const;

    bool m_loaded = false;                    // LoadSites has read the file
    std::optional<std::size_t> m_loadedFile; // the hash of the bytes it read or last wrote; nullopt: no file

    SavePrompt& m_prompt;
    SiteListLocation m_location;
    std::uint64_t m_unreadSize = 0; // the size of a file LoadSites found too large to be a list
    std::vector<std::unique_ptr<CSiteInfo>> m_sites;
    PasswordBook m_passwords; // where each record's password is kept outside memory
};
