#include "net/FtpLinkImpl.h"

#include <set>
#include <string>

#include "net/LinkTask.h"

// What the FTP link learns from the server's FEAT reply, asked once: a machine listing with
// sizes and times, MLST at all, and the hash of a file the server computes.

bool FtpLink::Impl::offersFolderEntries()
{
    askFeatures();
    return m_offersMachineListing.value_or(false);
}

bool FtpLink::Impl::offersMlst()
{
    askFeatures();
    return m_offersMlst;
}

void FtpLink::Impl::askFeatures()
{
    if (m_offersMachineListing || !m_channel)
        return;
    bool offered = false;
    bool mlst = false;
    std::set<std::string> hashes; // "hash sha-256", "hash sha-1*" (the default), "xsha256", ...
    beginCommands({"FEAT"}, [this, &offered, &mlst, &hashes](LinkTask&) -> LinkFailure {
        const FtpReplies::Exchange* reply = m_replies->find("FEAT");
        // No features: no machine listing either.
        if (reply != nullptr && reply->code == 211) {
            offered = FtpReplies::offersMachineListing(reply->lines);
            mlst = FtpReplies::offersMlst(reply->lines);
            hashes = FtpReplies::hashesOffered(reply->lines);
        }
        return {};
    })->finish();
    m_offersMachineListing = offered;
    m_offersMlst = mlst;
    // SHA-256 first, then what the server computes unasked, then the older commands.
    if (hashes.count("hash sha-256*") != 0) {
        m_hashAlgorithm = "SHA-256";
        m_hashCommand = "HASH";
    } else if (hashes.count("hash sha-256") != 0) {
        m_hashAlgorithm = "SHA-256";
        m_hashCommand = "HASH";
        m_hashOption = "OPTS HASH SHA-256";
    } else if (hashes.count("hash sha-1*") != 0 || hashes.count("hash md5*") != 0) {
        m_hashAlgorithm = hashes.count("hash sha-1*") != 0 ? "SHA-1" : "MD5";
        m_hashCommand = "HASH";
    } else if (hashes.count("xsha256") != 0) {
        m_hashAlgorithm = "SHA-256";
        m_hashCommand = "XSHA256";
    } else if (hashes.count("xsha1") != 0) {
        m_hashAlgorithm = "SHA-1";
        m_hashCommand = "XSHA1";
    } else if (hashes.count("xmd5") != 0) {
        m_hashAlgorithm = "MD5";
        m_hashCommand = "XMD5";
    }
}

std::string FtpLink::Impl::hashAlgorithm()
{
    askFeatures();
    return m_hashAlgorithm;
}
