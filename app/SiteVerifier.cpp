#include "app/SiteVerifier.h"

#include <exception>
#include <memory>
#include <string>

#include "net/Failure.h"
#include "net/FtpLink.h"
#include "net/RemoteFile.h"
#include "net/TransferSession.h"
#include "sites/CSiteInfo.h"

namespace {

void say(std::FILE* stream, const std::string& text)
{
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

} // namespace

int SiteVerifier::verify(const CSiteInfo& site, std::FILE* out, std::FILE* err)
{
    std::string failureText;
    try {
        // Declared in this order so the file ends before the link and the link before the session.
        TransferSession session;
        std::unique_ptr<FtpLink> link = session.ConnectFtp(site.m_strServer, site.m_strUser, site.m_strPassword,
                                                           site.m_nPort, site.m_bPassive);
        if (!link->SetRemoteDir(site.m_strPath)) {
            say(err, "Unable to set FTP directory to " + site.m_strPath);
            return 1;
        }
        std::unique_ptr<RemoteFile> file = link->OpenRemoteFile("version.txt", FtpLink::Access::Read);
        std::string line;
        if (!file->ReadLine(line))
            return 1;
        say(out, "Verification succeeded. Ormiva version is " + line);
        return 0;
    } catch (const Failure& failure) {
        char buffer[600] = "Unknown error";
        failure.GetErrorMessage(buffer, sizeof buffer);
        failureText = buffer;
    } catch (const std::exception& failure) {
        failureText = std::string(failure.what()).substr(0, 599);
    }
    // Everything is closed by now; the message comes after, as in the editor.
    say(err, "Error downloading version.txt : " + failureText);
    return 1;
}
