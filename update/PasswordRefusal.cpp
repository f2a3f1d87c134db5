/*
 * Turns a secret store's read error into the text that refuses a login, for one site or as a
 * callback over a list.
 */
#include "update/PasswordRefusal.h"

#include "base/Translation.h"
#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"

std::optional<std::string> passwordRefusal(const CSiteInfo& site, const std::optional<std::string>& storeError)
{
    if (!storeError || !site.m_strPassword.empty() || !site.m_netrcFile.empty())
        return std::nullopt;
    return filled(translated("update", "The password of the site '%1' could not be read from the secret store: %2"),
                  {site.m_strName, *storeError});
}

LoginRefusal refuseUnreadPasswords(const CSiteArray& sites)
{
    // Holds the list by reference, so it must outlive the callback; an empty answer lets the login
    // proceed.
    return [&sites](const CSiteInfo& site) {
        return passwordRefusal(site, sites.unreadPassword(site)).value_or(std::string());
    };
}
