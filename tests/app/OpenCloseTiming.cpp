// Not a test: times the main window's opening and closing with many sites against the real secret
// store, by hand: scripts/test-session build/tests/app/app_open_close_timing [SITES]. It prints
// the seconds of the first save (every password new), an open, a close with nothing changed, and
// a close after one site's password changed, and how many reads and writes reached the store.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QApplication>

#include "app/CUpdaterDlg.h"
#include "sites/CSiteArray.h"
#include "sites/CSiteInfo.h"
#include "sites/KeychainSecretStore.h"
#include "tests/support/TempDir.h"
#include "tests/ui/RecordingMessageBoxes.h"
#include "ui/MessageBoxSavePrompt.h"

namespace {

// The real store, counted.
class CountingStore : public KeychainSecretStore
{
public:
    std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) override
    {
        ++reads;
        return KeychainSecretStore::read(listPath, entry, error);
    }
    bool write(const std::string& listPath, const std::string& entry, const std::string& label,
               const std::string& secret, std::string& error) override
    {
        ++writes;
        return KeychainSecretStore::write(listPath, entry, label, secret, error);
    }
    int reads = 0;
    int writes = 0;
};

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 300;
    TempDir dir;
    const std::string listPath = (dir / "upormiva.ini").string();
    CountingStore store;
    RecordingMessageBoxes boxes;
    {
        MessageBoxSavePrompt prompt(boxes, nullptr);
        CSiteArray sites(store, prompt, listPath);
        for (int i = 1; i <= count; ++i)
            sites.AddSite(new CSiteInfo("Site " + std::to_string(i), "ftp" + std::to_string(i) + ".example", 21, 1,
                                        "user", "password-" + std::to_string(i), "/"));
        const auto start = std::chrono::steady_clock::now();
        sites.SaveSites();
        std::printf("first save of %d sites: %.2f s, %d writes\n", count, seconds(start), store.writes);
    }
    const auto round = [&](const char* what, bool changeOne) {
        store.reads = store.writes = 0;
        auto start = std::chrono::steady_clock::now();
        CUpdaterDlg window(store, boxes, listPath, "http://127.0.0.1:1/ormiva");
        window.show();
        QCoreApplication::processEvents();
        std::printf("open: %.2f s, %d reads\n", seconds(start), store.reads);
        if (changeOne)
            const_cast<CSiteInfo*>(window.sites().GetSite(count / 2))->m_strPassword = "changed";
        store.reads = store.writes = 0;
        start = std::chrono::steady_clock::now();
        window.reject();
        std::printf("close (%s): %.2f s, %d reads, %d writes\n", what, seconds(start), store.reads, store.writes);
    };
    round("nothing changed", false);
    round("one password changed", true);
    std::string error;
    for (int i = 1; i <= count && !(argc > 2 && std::string(argv[2]) == "keep"); ++i)
        store.remove(listPath, "Site" + std::to_string(i), error);
    return 0;
}
