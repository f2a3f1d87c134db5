/*
 * Puts the question of an untrusted certificate or host key to the user and remembers a yes for
 * the other listed sites it also covers. The callable from question leads to ask, which first
 * looks for a matching yes in m_held and opens a box only without one. For the asking site ask
 * just returns the answer and stores nothing in its record. The other sites' records change only
 * in giveToOthers; if that is not called, the held trusts go with the object.
 */
#include "ui/TrustQuestionBox.h"

#include <QCoreApplication>

#include "net/PeerTrustError.h"
#include "sites/CSiteInfo.h"
#include "ui/LocalText.h"
#include "ui/MessageBoxes.h"
#include "update/SameHostSites.h"

namespace {

// "A", "B": the names of the sites, as the question gives them.
QString quotedNames(const std::vector<CSiteInfo*>& sites)
{
    QStringList names;
    for (const CSiteInfo* site : sites)
        names << u'"' + toQt(site->m_strName) + u'"';
    return names.join(QStringLiteral(", "));
}

// %1 is what the server showed, %2 the site's name and %3, present only with others, their names.
// ask has to pass as many arguments as the chosen text has places.
QString questionText(bool certificate, bool others)
{
    if (!others)
        return certificate
            ? QCoreApplication::translate("TrustQuestionBox",
                                          "%1\n\nTrust this certificate for the site \"%2\"? Choose Yes only if you know "
                                          "it is the server's own; the site then accepts it, and only it, from now on.")
            : QCoreApplication::translate("TrustQuestionBox",
                                          "%1\n\nTrust this host key for the site \"%2\"? Choose Yes only if you know "
                                          "it is the server's own; the site then accepts it, and only it, from now on.");
    return certificate
        ? QCoreApplication::translate("TrustQuestionBox",
                                      "%1\n\nTrust this certificate for the site \"%2\" and for the other sites of this "
                                      "server and port, %3? Choose Yes only if you know it is the server's own; these "
                                      "sites then accept it, and only it, from now on.")
        : QCoreApplication::translate("TrustQuestionBox",
                                      "%1\n\nTrust this host key for the site \"%2\" and for the other sites of this "
                                      "server and port, %3? Choose Yes only if you know it is the server's own; these "
                                      "sites then accept it, and only it, from now on.");
}

} // namespace

TrustQuestionBox::TrustQuestionBox(MessageBoxes& boxes, QWidget* owner, std::vector<CSiteInfo*> listSites)
    : m_boxes(boxes)
    , m_owner(owner)
    , m_listSites(std::move(listSites))
{
}

TrustQuestion TrustQuestionBox::question()
{
    return [this](const CSiteInfo& site, const PeerTrustError& untrusted) { return ask(site, untrusted); };
}

// m_held is keyed by address, so a copy of a list record does not find the entry held for that
// record.
bool TrustQuestionBox::ask(const CSiteInfo& site, const PeerTrustError& untrusted)
{
    const PeerIdentity& identity = untrusted.identity();
    // The user has said yes to this key for this site already, with another site of its host.
    if (const auto held = m_held.find(&site); held != m_held.end()) {
        const PeerIdentity& given = held->second.identity;
        // An earlier yes covers one kind and one fingerprint; if the server now shows another, the
        // user is asked again.
        if (given.kind == identity.kind && given.fingerprint == identity.fingerprint) {
            // given refers into this entry, so it must not be read after the erase.
            m_held.erase(held); // the site's own record takes it now
            return true;
        }
    }
    const std::vector<CSiteInfo*> others = sameHostSites(m_listSites, site, identity);
    const bool certificate = identity.kind == PeerIdentity::Kind::Certificate;
    // In one pass: what the server showed may hold a % of its own.
    const QString shown = toQt(untrustedPeerText(untrusted));
    const QString question = questionText(certificate, !others.empty());
    const QString text = others.empty() ? question.arg(shown, toQt(site.m_strName))
                                        : question.arg(shown, toQt(site.m_strName), quotedNames(others));
    if (!m_boxes.askYesNo(m_owner, text))
        return false;
    // An entry still here is for a different key, and giveToOthers would later write that older
    // key into the site's record.
    m_held.erase(&site); // a later yes for the site itself is its own
    // A newer yes replaces the one held for the same site, so each site has one identity waiting
    // at most.
    for (CSiteInfo* other : others)
        m_held.insert_or_assign(other, Held{other, identity});
    return true;
}

void TrustQuestionBox::giveToOthers()
{
    // The map's key points to a const record, so the write goes through the pointer in Held.
    // Clearing afterwards makes a second call do nothing.
    for (const auto& [site, held] : m_held)
        trustPeer(*held.site, held.identity);
    m_held.clear();
}
