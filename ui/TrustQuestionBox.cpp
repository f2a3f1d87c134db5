/*
 * Builds a callable that words a Yes/No question by the kind of identity the server showed and
 * returns the answer, storing no trust itself.
 */
#include "ui/TrustQuestionBox.h"

#include <QCoreApplication>

#include "net/PeerTrustError.h"
#include "sites/CSiteInfo.h"
#include "ui/LocalText.h"
#include "ui/MessageBoxes.h"

TrustQuestion trustQuestionBox(MessageBoxes& boxes, QWidget* owner)
{
    // The callable keeps a reference to boxes and a plain owner pointer, so both must outlive it.
    return [&boxes, owner](const CSiteInfo& site, const PeerTrustError& untrusted) {
        const bool certificate = untrusted.identity().kind == PeerIdentity::Kind::Certificate;
        const QString question = certificate
            ? QCoreApplication::translate("TrustQuestionBox",
                                          "%1\n\nTrust this certificate for the site \"%2\"? Choose Yes only if you know "
                                          "it is the server's own; the site then accepts it, and only it, from now on.")
            : QCoreApplication::translate("TrustQuestionBox",
                                          "%1\n\nTrust this host key for the site \"%2\"? Choose Yes only if you know "
                                          "it is the server's own; the site then accepts it, and only it, from now on.");
        // One arg call with both texts fills the places in a single pass; chained calls would also
        // replace a "%2" inside the server's text.
        return boxes.askYesNo(owner, question.arg(toQt(untrustedPeerText(untrusted)), toQt(site.m_strName)));
    };
}
