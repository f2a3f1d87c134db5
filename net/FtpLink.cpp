#include "net/FtpLink.h"

#include <curl/curl.h>

#include "net/FtpLinkImpl.h"
#include "net/TransferError.h"

std::unique_ptr<FtpLink> FtpLink::Impl::connect(const std::string&, const std::string&, const std::string&, int, bool)
{
    throw TransferError(CURLE_UNSUPPORTED_PROTOCOL, "FTP is not available yet");
}

FtpLink::FtpLink(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
FtpLink::~FtpLink() = default;
bool FtpLink::SetRemoteDir(const std::string&) { return false; }
bool FtpLink::GetRemoteDir(std::string& text) { text.clear(); return false; }
bool FtpLink::MakeRemoteDir(const std::string&) { return false; }
std::unique_ptr<RemoteFile> FtpLink::OpenRemoteFile(const std::string&, Access)
{
    throw TransferError(CURLE_UNSUPPORTED_PROTOCOL, "FTP is not available yet");
}
bool FtpLink::UploadFile(const std::string&, const std::string&, bool) { return false; }
bool FtpLink::RemoteFileExists(const std::string&) { return false; }
long FtpLink::GetLastErrorCode() const { return 0; }
void FtpLink::Close() {}
