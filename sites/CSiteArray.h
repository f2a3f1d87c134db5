#pragma once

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
    // store and prompt are borrowed. listPath empty: the file beside the executable.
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

private:
    SecretStore& m_store;
    SavePrompt& m_prompt;
    std::string m_listPath;
    std::vector<std::unique_ptr<CSiteInfo>> m_sites;
};
