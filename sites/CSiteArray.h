#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sites/CSiteInfo.h"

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
    void AddSite(CSiteInfo* site); // takes ownership
    void RemoveSite(int index);
    void RemoveAllSites();
    int GetSiteCount() const;
    CSiteInfo* GetSite(int index) const;
    // The first site of that name, still owned by the array; null when there is none.
    CSiteInfo* findSite(const std::string& name) const;

private:
    // Brings the passwords into the secret store; false with error set at its first failure.
    bool storePasswords(const std::string& listPath, std::string& error);

    SecretStore& m_store;
    SavePrompt& m_prompt;
    std::string m_listPath;
    std::vector<std::unique_ptr<CSiteInfo>> m_sites;
    // Records whose password the store could not give at load, with the section number whose
    // entry still holds it: a save must not overwrite that entry with an empty password.
    std::map<CSiteInfo*, int> m_unreadPasswords;
    // Entries up to this section number may exist in the store and are removed when unused.
    int m_entryCeiling = 0;
};
