/*
 * Puts an identity into one line for messages; its kind decides which fields are used.
 */
#include "net/PeerIdentity.h"

std::string PeerIdentity::describe() const
{
    if (kind == Kind::HostKey)
        return keyType + " key " + fingerprint;
    return "subject: " + subject + "; issuer: " + issuer + "; valid from " + validFrom + " until " + validUntil
        + "; pin " + fingerprint;
}
