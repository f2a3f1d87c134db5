#pragma once

#include <map>
#include <vector>

#include "net/PeerIdentity.h"
#include "update/SiteConnection.h"

class CSiteInfo;
class MessageBoxes;
class QWidget;

// The engine's trust question answered by the user in a Yes/No box owned by owner: the box shows
// what the server showed (untrustedPeerText) and asks whether the site is to trust it, it and the
// list's other sites of the same server, port and protocol (sameHostSites), which it names. Yes
// holds the trust for those others until giveToOthers; a later question of one of them about the
// same key is answered Yes without a box. Lives on the window's thread, as the boxes do.
class TrustQuestionBox
{
public:
    // listSites: the list's records, borrowed; they must outlive the box's questions.
    TrustQuestionBox(MessageBoxes& boxes, QWidget* owner, std::vector<CSiteInfo*> listSites = {});

    // For connectSite and the steps that use it; valid while this object lives.
    TrustQuestion question();
    // Stores each trust held for the other sites in their records (trustPeer), then forgets it.
    void giveToOthers();

private:
    bool ask(const CSiteInfo& site, const PeerTrustError& untrusted);

    MessageBoxes& m_boxes;
    QWidget* m_owner;
    std::vector<CSiteInfo*> m_listSites;
    struct Held
    {
        CSiteInfo* site;
        PeerIdentity identity;
    };
    std::map<const CSiteInfo*, Held> m_held; // the latest trust given for each other site
};
