#include "cabinet/CabinetReader.h"

#include <memory>

#include <mspack.h>

#include "base/LocalFile.h"
#include "cabinet/CabinetFileSystem.h"

namespace {

struct DecompressorDeleter
{
    void operator()(mscab_decompressor* decompressor) const { mspack_destroy_cab_decompressor(decompressor); }
};
using DecompressorHandle = std::unique_ptr<mscab_decompressor, DecompressorDeleter>;

struct CabinetCloser
{
    mscab_decompressor* decompressor;
    void operator()(mscabd_cabinet* cabinet) const { decompressor->close(decompressor, cabinet); }
};
using CabinetHandle = std::unique_ptr<mscabd_cabinet, CabinetCloser>;

// Code points of Windows-1252 for 0x80..0x9F; its five unassigned bytes keep their C1 values,
// as the code page's own conversion does. Every other byte is Latin-1.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Names stored without the UTF-8 flag were written in a single-byte code page; remote paths are
// UTF-8 on the servers the program talks to.
std::string windows1252ToUtf8(const char* name)
{
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        const unsigned char b = *p;
        appendUtf8(out, b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : char32_t(b));
    }
    return out;
}

// Length of the well-formed UTF-8 sequence at p (RFC 3629: no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0.
std::size_t wellFormedLength(const unsigned char* p)
{
    const unsigned char b = p[0];
    auto continuation = [p](int i) { return (p[i] & 0xC0) == 0x80; };
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F))
            return 0;
        return 3;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// Names flagged as UTF-8 are kept byte for byte, except ill-formed sequences: an overlong form
// of "/" or "." reads as a separator to a lenient server, so each such byte becomes U+FFFD.
std::string wellFormedUtf8(const char* name)
{
    std::string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
    while (*p != 0) {
        // Stops at the terminator too: continuation() fails on 0 before reading past it.
        const std::size_t n = wellFormedLength(p);
        if (n == 0) {
            appendUtf8(out, 0xFFFD);
            ++p;
        } else {
            out.append(reinterpret_cast<const char*>(p), n);
            p += n;
        }
    }
    return out;
}

std::string storedName(const mscabd_file* file)
{
    if (file->filename == nullptr)
        return {};
    if (file->attribs & MSCAB_ATTRIB_UTF_NAME)
        return wellFormedUtf8(file->filename);
    return windows1252ToUtf8(file->filename);
}

// A folder of a cabinet set that begins in the previous cabinet or goes on in the next one is
// incomplete here. libmspack fails on such data only sometimes (and may then report later files
// as good), and it does not say which files of the folder are whole, so the reader refuses every
// file of such a folder before touching it: a package is a single cabinet.
bool continuesElsewhere(const mscabd_cabinet* cabinet, const mscabd_file* file)
{
    if ((cabinet->flags & MSCAB_HDR_PREVCAB) && file->folder == cabinet->folders)
        return true;
    if (cabinet->flags & MSCAB_HDR_NEXTCAB) {
        const mscabd_folder* last = cabinet->folders;
        while (last != nullptr && last->next != nullptr)
            last = last->next;
        if (file->folder == last)
            return true;
    }
    return false;
}

constexpr int kReadBuffer = 64 * 1024;

int fail(unsigned* lastError, unsigned code)
{
    if (lastError != nullptr)
        *lastError = code;
    return 0;
}

} // namespace

namespace Cabinet {

int iterate(const std::string& cabinetPath, Callback callback, void* context, unsigned* lastError, int* targetError)
{
    if (cabinetPath.empty() || callback == nullptr)
        return fail(lastError, CannotRead);

    CabinetFileSystem fileSystem;
    DecompressorHandle decompressor(mspack_create_cab_decompressor(fileSystem.system()));
    if (!decompressor)
        return fail(lastError, CannotRead);
    // Reads the cabinet in larger blocks than libmspack's default of 4 KB.
    decompressor->set_param(decompressor.get(), MSCABD_PARAM_DECOMPBUF, kReadBuffer);
    CabinetHandle cabinet(decompressor->open(decompressor.get(), cabinetPath.c_str()),
                          CabinetCloser{decompressor.get()});
    if (!cabinet)
        return fail(lastError, CannotRead);

    std::size_t count = 0;
    for (const mscabd_file* file = cabinet->files; file != nullptr; file = file->next)
        ++count;
    std::size_t number = 0;
    for (const mscabd_file* file = cabinet->files; file != nullptr; file = file->next) {
        FileInCabinetInfo info;
        info.nameInCabinet = storedName(file);
        info.fileSize = file->length;
        info.number = ++number;
        info.count = count;

        const unsigned answer = callback(context, FileInCabinet, reinterpret_cast<std::uintptr_t>(&info), 0);
        if (answer == Skip)
            continue;
        if (answer != DoIt)
            return fail(lastError, answer);
        if (info.fullTargetName.empty())
            return fail(lastError, NoTarget);
        if (continuesElsewhere(cabinet.get(), file))
            return fail(lastError, ContinuedFile);

        // After one failed extraction libmspack's state for the cabinet can no longer be trusted
        // (later files may come out as garbage reported good), so the first failure ends it all.
        fileSystem.takeCloseFailure();
        fileSystem.takeCreateError();
        fileSystem.observeWrites(&info.onWritten);
        const int result = decompressor->extract(decompressor.get(), const_cast<mscabd_file*>(file),
                                                 info.fullTargetName.c_str());
        fileSystem.observeWrites(nullptr);
        if (const int createError = fileSystem.takeCreateError(); createError != 0) {
            // Whatever is in the way is not ours: it stays.
            if (targetError != nullptr)
                *targetError = createError;
            return fail(lastError, CannotCreateTarget);
        }
        if (result != MSPACK_ERR_OK || fileSystem.takeCloseFailure()) {
            removeLocalFile(info.fullTargetName);
            return fail(lastError, ExtractionFailed);
        }

        const unsigned goOn = callback(context, FileExtracted, reinterpret_cast<std::uintptr_t>(&info), 0);
        if (goOn != 0)
            return fail(lastError, goOn);
    }
    if (lastError != nullptr)
        *lastError = 0;
    return 1;
}

} // namespace Cabinet
