/*
 * Takes the imported sites one at a time and compares each with the list as it stands by then, so
 * sites added earlier in the same run count too. The address is compared before the name, and a
 * skipped site is freed with the imported vector.
 */
#include "sites/SiteImport.h"

#include "base/Translation.h"
#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"

namespace {

// Letter case counts, and neither name nor protocol is compared: two sites differing only in
// protocol are the same here.
const CSiteInfo* sameSite(const CSiteArray& sites, const CSiteInfo& site)
{
    for (int i = 0; i < sites.GetSiteCount(); ++i) {
        const CSiteInfo& held = *sites.GetSite(i);
        if (held.m_strServer == site.m_strServer && held.m_nPort == site.m_nPort && held.m_strUser == site.m_strUser
            && held.m_strPath == site.m_strPath)
            return &held;
    }
    return nullptr;
}

std::string distinctName(const CSiteArray& sites, const std::string& name)
{
    // Bounded by the list's length: one of its first count + 2 numbers is free.
    for (int n = 2;; ++n) {
        // With "Album" and "Album (2)" held, 2 is taken and 3 gives "Album (3)"; an imported
        // "Album (2)" becomes "Album (2) (2)".
        std::string candidate = name + " (" + std::to_string(n) + ")";
        if (sites.findSite(candidate) == nullptr)
            return candidate;
    }
}

} // namespace

std::vector<std::string> addImportedSites(CSiteArray& sites, std::vector<std::unique_ptr<CSiteInfo>> imported)
{
    std::vector<std::string> lines;
    for (auto& site : imported) {
        if (const CSiteInfo* held = sameSite(sites, *site)) {
            lines.push_back(filled(translated("sites", "\"%1\": the list has it already, as \"%2\": not added again"),
                                   {site->m_strName, held->m_strName}));
            continue;
        }
        const std::string where = site->m_protocol + "://" + site->m_strServer + ":" + std::to_string(site->m_nPort)
            + site->m_strPath;
        if (sites.findSite(site->m_strName) != nullptr) {
            const std::string given = distinctName(sites, site->m_strName);
            lines.push_back(filled(translated("sites", "\"%1\": the list has a site of that name: added as \"%2\" (%3)"),
                                   {site->m_strName, given, where}));
            // Renamed only after the line above has used the old name.
            site->m_strName = given;
        } else {
            lines.push_back(filled(translated("sites", "\"%1\": added (%2)"), {site->m_strName, where}));
        }
        // Must come last: release() leaves site null.
        sites.AddSite(site.release());
    }
    return lines;
}
