/*
 * Builds the JSON text for the site list and for a status check, one object per site in the order
 * the input holds them. Both builders fill a QJsonArray through the small text helpers and hand it
 * to one serializer, so encoding and layout stay the same. QJsonObject keeps its keys sorted, so
 * the order of the assignments does not show in the output.
 */
#include "cli/JsonOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include "cli/RunReport.h"
#include "progress/ErrorKind.h"
#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"

namespace {

QJsonValue text(const std::string& value)
{
    // The explicit length keeps a NUL byte inside the value from cutting it short.
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QJsonValue textOrNull(const std::string& value)
{
    return value.empty() ? QJsonValue(QJsonValue::Null) : text(value);
}

std::string document(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
}

} // namespace

std::string siteListJson(const CSiteArray& sites)
{
    QJsonArray array;
    for (int i = 0; i < sites.GetSiteCount(); ++i) {
        const CSiteInfo& site = *sites.GetSite(i);
        QJsonObject object;
        object["name"] = text(site.m_strName);
        object["server"] = text(site.m_strServer);
        object["port"] = site.m_nPort;
        // The comparison makes this a JSON true or false; the bare field would not promise that.
        object["passive"] = site.m_bPassive != 0;
        object["user"] = text(site.m_strUser);
        object["path"] = text(site.m_strPath);
        object["protocol"] = text(site.m_protocol);
        // The words of the list's Encryption key; an SFTP site has none.
        object["encryption"] = site.m_protocol == "sftp" ? QJsonValue(QJsonValue::Null) : text(site.m_encryption);
        object["index"] = i + 1;
        array.append(object);
    }
    return document(array);
}

std::string statusJson(const RunResult& check, const CSiteArray& sites)
{
    QJsonArray array;
    for (const SiteResult& site : check.sites) {
        QJsonObject object;
        object["name"] = text(site.site->m_strName);
        // A version that was read but is empty stays "", while an empty latestVersion below
        // becomes null.
        object["installed"] = site.installed ? text(*site.installed) : QJsonValue(QJsonValue::Null);
        object["latest"] = textOrNull(check.latestVersion);
        object["state"] = text(stateName(site.state));
        object["previous"] = site.previous ? text(*site.previous) : QJsonValue(QJsonValue::Null);
        // A site that was never reached because the release was unavailable says why as well.
        object["error"] = textOrNull(site.state == SiteState::Failed ? site.error : check.error);
        // A failed site gives its own kind; otherwise a run error gives the release kind, and no
        // error gives null.
        object["error_kind"] = site.state == SiteState::Failed ? text(errorKindName(site.errorKind))
                               : check.error.empty()           ? QJsonValue(QJsonValue::Null)
                                                               : text(errorKindName(ErrorKind::Release));
        object["index"] = QJsonValue(QJsonValue::Null);
        // Sites are matched by address, not by name: the check must point into this same array,
        // and an equal copy would keep the null.
        for (int i = 0; i < sites.GetSiteCount(); ++i) {
            if (sites.GetSite(i) == site.site)
                object["index"] = i + 1;
        }
        array.append(object);
    }
    return document(array);
}
