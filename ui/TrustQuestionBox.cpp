#include "ui/TrustQuestionBox.h"

#include "net/PeerTrustError.h"
#include "sites/CSiteInfo.h"
#include "ui/LocalText.h"
#include "ui/MessageBoxes.h"

TrustQuestion trustQuestionBox(MessageBoxes& boxes, QWidget* owner)
{
    return [&boxes, owner](const CSiteInfo& site, const PeerTrustError& untrusted) {
        const bool certificate = untrusted.identity().kind == PeerIdentity::Kind::Certificate;
        const std::string question = untrustedPeerText(untrusted) + "\n\nTrust this "
            + (certificate ? "certificate" : "host key") + " for the site \"" + site.m_strName
            + "\"? Choose Yes only if you know it is the server's own; the site then accepts it, and only it, from now on.";
        return boxes.askYesNo(owner, toQt(question));
    };
}
