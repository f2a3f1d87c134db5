/*
 * Makes every failure through one helper that sets source and code together, and reads the two
 * together again to recognise a missing file.
 */
#include "net/LinkFailure.h"

#include <curl/curl.h>

#include "net/TransferError.h"

namespace {

LinkFailure made(LinkFailure::Source source, long code, std::string text)
{
    LinkFailure failure;
    failure.source = source;
    failure.code = code;
    failure.text = std::move(text);
    return failure;
}

} // namespace

LinkFailure LinkFailure::ftpReply(long code, std::string text)
{
    return made(Source::FtpReply, code, std::move(text));
}

LinkFailure LinkFailure::curl(long code, std::string text)
{
    return made(Source::Curl, code, std::move(text));
}

LinkFailure LinkFailure::system(int errorNumber)
{
    return made(Source::System, errorNumber, {});
}

LinkFailure LinkFailure::ours(long code, std::string text)
{
    return made(Source::Ours, code, std::move(text));
}

LinkFailure LinkFailure::of(const TransferError& error)
{
    // The source follows isReply(), so a server's 550 can count as a missing file later.
    return made(error.isReply() ? Source::FtpReply : Source::Curl, error.code(), error.text());
}

bool LinkFailure::noSuchFile() const
{
    // The same number under another source gives false: 550 from ours() is no missing file, nor is
    // errno 2 from system().
    return (source == Source::FtpReply && (code == 450 || code == 550))
        || (source == Source::Curl && code == CURLE_REMOTE_FILE_NOT_FOUND);
}
