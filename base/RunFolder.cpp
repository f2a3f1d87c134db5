#include "base/RunFolder.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "base/LocalFile.h"
#include "base/RunFolderOwner.h"
#include "base/TempFileName.h"

namespace {

// What a signal handler may know of the live run folders: written by the owner only while the
// slot is not in use, so a handler never sees half a path.
struct Slot
{
    volatile std::sig_atomic_t inUse = 0;
    volatile std::sig_atomic_t names = 0; // files ormv_1.tmp up to this number may exist
    char path[PATH_MAX] = {};
};

constexpr int kSlots = 8;
Slot s_slots[kSlots];

int claimSlot(const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (s_slots[i].inUse == 0) {
            std::memcpy(s_slots[i].path, path.c_str(), path.size() + 1);
            s_slots[i].names = 0;
            std::atomic_signal_fence(std::memory_order_seq_cst);
            s_slots[i].inUse = 1;
            return i;
        }
    }
    return -1;
}

std::string fileName(unsigned number)
{
    return "ormv_" + std::to_string(number) + ".tmp";
}

// "<folder>/ormv_<number>.tmp" into buffer, by hand: nothing that allocates or locks.
bool formatFileName(char* buffer, std::size_t capacity, const char* folder, unsigned number)
{
    char digits[16];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0 && count < 16);
    const std::size_t folderLength = std::strlen(folder);
    const std::size_t needed = folderLength + 6 + static_cast<std::size_t>(count) + 5;
    if (needed >= capacity)
        return false;
    char* out = buffer;
    std::memcpy(out, folder, folderLength);
    out += folderLength;
    std::memcpy(out, "/ormv_", 6);
    out += 6;
    while (count > 0)
        *out++ = digits[--count];
    std::memcpy(out, ".tmp", 5);
    return true;
}

void onDeadlySignal(int signalNumber)
{
    removeRunFoldersFromSignalHandler();
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

} // namespace

RunFolder::~RunFolder()
{
    remove();
}

std::string RunFolder::newFileName()
{
    if (m_path.empty()) {
        const std::string folder = temporaryFolder();
        if (folder.empty())
            return fallbackTempFileName();
        const std::string pattern = folder + "/" + runFolderTemplate();
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) // 0700: no one else can look in or plant anything
            return fallbackTempFileName();
        m_path = name.data();
        m_names = 0;
        m_slot = claimSlot(m_path);
    }
    ++m_names;
    if (m_slot >= 0)
        s_slots[m_slot].names = static_cast<std::sig_atomic_t>(m_names);
    return m_path + "/" + fileName(m_names);
}

void RunFolder::remove() noexcept
{
    if (m_path.empty())
        return;
    if (m_slot >= 0) {
        s_slots[m_slot].inUse = 0;
        m_slot = -1;
    }
    try {
        removeOwnFolderOfFiles(m_path);
    } catch (...) {
        // Out of memory while listing it: a later run removes what is left.
    }
    m_path.clear();
    m_names = 0;
}

void removeRunFoldersFromSignalHandler() noexcept
{
    for (Slot& slot : s_slots) {
        if (slot.inUse == 0)
            continue;
        char file[PATH_MAX];
        for (std::sig_atomic_t number = 1; number <= slot.names; ++number) {
            if (formatFileName(file, sizeof file, slot.path, static_cast<unsigned>(number)))
                ::unlink(file);
        }
        ::rmdir(slot.path);
    }
}

void removeRunFoldersOnSignals()
{
    struct sigaction action {};
    action.sa_handler = &onDeadlySignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGHUP, SIGINT, SIGTERM})
        sigaction(signalNumber, &action, nullptr);
}
