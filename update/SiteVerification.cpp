#include "update/SiteVerification.h"

#include <exception>
#include <memory>
#include <optional>

#include "base/FailureText.h"
#include "net/FtpLink.h"
#include "net/TransferSession.h"
#include "sites/CSiteInfo.h"
#include "update/SiteConnection.h"
#include "update/SiteFiles.h"

std::string SiteVerification::message() const
{
    switch (outcome) {
    case Outcome::Version:
        return "Verification succeeded. Ormiva version is " + text;
    case Outcome::RefusedFolder:
        return "Unable to set FTP directory to " + text;
    case Outcome::Failed:
        return "Error downloading version.txt : " + text;
    case Outcome::NoLine:
        break;
    }
    return {};
}

SiteVerification verifySite(const CSiteInfo& site)
{
    CSiteInfo untouched = site;
    return verifySite(untouched, {});
}

SiteVerification verifySite(CSiteInfo& site, const TrustQuestion& ask)
{
    try {
        // Declared in this order so the link ends before the session on every way out.
        TransferSession session;
        std::unique_ptr<FtpLink> link = connectSite(session, site, ask);
        if (!link->SetRemoteDir(site.m_strPath))
            return {SiteVerification::Outcome::RefusedFolder, site.m_strPath};
        const std::optional<std::string> line = readFirstLine(*link, "version.txt");
        if (!line)
            return {SiteVerification::Outcome::NoLine, {}};
        return {SiteVerification::Outcome::Version, *line};
    } catch (const std::exception& failure) {
        return {SiteVerification::Outcome::Failed, failureText(failure)};
    }
}
