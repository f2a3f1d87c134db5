/*
 * Sorts a failure into a kind a script can act on, and gives each kind its fixed word. The type is
 * looked at first and the code second, with FTP replies and libcurl errors side by side in one
 * switch. Locked, Release and Package are never deduced here; a caller sets them on the reporter,
 * as ErrorKindScope does.
 */
#include "progress/ErrorKind.h"

#include <curl/curl.h>

#include "net/PeerTrustError.h"
#include "net/TransferError.h"

ErrorKind errorKindOf(const std::exception* failure)
{
    // A null failure stays null through both casts and ends as Other.
    if (dynamic_cast<const PeerTrustError*>(failure) != nullptr)
        return ErrorKind::Tls;
    const auto* transfer = dynamic_cast<const TransferError*>(failure);
    if (transfer == nullptr)
        return ErrorKind::Other;
    switch (transfer->code()) {
    case 530:
    case CURLE_LOGIN_DENIED:
        return ErrorKind::Login;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
        return ErrorKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return ErrorKind::Tls;
    case 550:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
        return ErrorKind::Path;
    // Codes not listed above, such as 404, count as Other.
    default:
        return ErrorKind::Other;
    }
}

std::string errorKindName(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Login:
        return "login";
    case ErrorKind::Connect:
        return "connect";
    case ErrorKind::Tls:
        return "tls";
    case ErrorKind::Path:
        return "path";
    case ErrorKind::Locked:
        return "locked";
    case ErrorKind::Release:
        return "release";
    case ErrorKind::Package:
        return "package";
    // There is no default label, so a compiler that checks enum switches can point out a new kind
    // without a word.
    case ErrorKind::Other:
        break;
    }
    return "other";
}
