/*
 * Runs Cabinet::iterate over shared fixture cabinets and over cabinets written on the spot, then
 * checks what the callback was offered, what reached the disk and which error came back. Most
 * tests go through Recorder: iterate hands it back to its static callback as the context, and the
 * callback names one target for the files, then reads and removes that target once an extraction
 * is reported. The removal has to come before the next offer, which notes a target still there as
 * a fault. Answers are set before the run, and the recorded lists are read after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <stdexcept>

#include "cabinet/CabinetReader.h"
#include "tests/cabinet/StoredCabinet.h"
#include "tests/support/GcabCabinet.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestBytes.h"

namespace fs = std::filesystem;

namespace {

// Answers the reader like the upload callback does (every file into one target) and remembers
// what it was offered and what it found at the target.
struct Recorder
{
    TempDir dir;
    // Built from dir, so dir has to stay declared above it: members are initialised in the order
    // of their declaration.
    std::string target = (dir / "extracted.tmp").string();
    // Filled before the answer is chosen, so files that are then skipped or refused are in it too.
    std::vector<std::string> offered;
    std::vector<std::size_t> counts; // the cabinet's number of files, as given with each offer
    std::vector<std::string> extracted;
    // Keyed by the offered name: of two files with the same name the later one's bytes would
    // remain.
    std::map<std::string, std::string> contents;
    std::map<std::size_t, unsigned> inCabinetAnswers; // by offer index; DoIt otherwise
    std::map<std::size_t, unsigned> extractedAnswers; // by extraction index; 0 otherwise
    // Leaves fullTargetName as iterate handed it over, which is how the NoTarget error is brought
    // about.
    bool nameNoTarget = false;
    // A fault does not stop the run; it shows only in a test that looks at this list afterwards.
    std::vector<std::string> faults;

    // Static, so that it can be passed as a plain function pointer; run() passes this as the
    // context to get back to the object.
    static unsigned callback(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t)
    {
        auto* self = static_cast<Recorder*>(context);
        // param1 carries the address of the file's info as an integer. The cast is made up front,
        // but info is read only under the two notifications known here.
        auto* info = reinterpret_cast<Cabinet::FileInCabinetInfo*>(param1);
        if (notification == Cabinet::FileInCabinet) {
            if (fs::exists(self->target))
                self->faults.push_back("target left over before " + info->nameInCabinet);
            self->offered.push_back(info->nameInCabinet);
            // Numbers count from 1. The name has just been pushed, so the size is 1 at the first
            // offer and equals the number expected.
            if (info->number != self->offered.size())
                self->faults.push_back("offered as number " + std::to_string(info->number) + ": " + info->nameInCabinet);
            self->counts.push_back(info->count);
            if (!self->nameNoTarget)
                info->fullTargetName = self->target;
            // The answers are keyed from 0, hence the 1 taken off the size: the second offer looks
            // up key 1.
            auto it = self->inCabinetAnswers.find(self->offered.size() - 1);
            return it == self->inCabinetAnswers.end() ? unsigned(Cabinet::DoIt) : it->second;
        }
        if (notification == Cabinet::FileExtracted) {
            self->extracted.push_back(info->nameInCabinet);
            // One file at a time: nothing but the target is in the folder, holding just this file.
            std::size_t entries = 0;
            // Counted while the target is still there, so a good run finds exactly one entry, not
            // none.
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(self->dir.path()))
                ++entries;
            if (entries != 1)
                self->faults.push_back("folder holds " + std::to_string(entries) + " entries at " + info->nameInCabinet);
            const std::string bytes = readFile(self->target);
            if (bytes.size() != info->fileSize)
                self->faults.push_back("size mismatch for " + info->nameInCabinet);
            self->contents[info->nameInCabinet] = bytes;
            // Frees the name for the next file, since iterate refuses to write where something
            // already exists.
            fs::remove(self->target);
            // Extractions have an index of their own: with the second of three files skipped, the
            // third has offer index 2 but extraction index 1.
            auto it = self->extractedAnswers.find(self->extracted.size() - 1);
            return it == self->extractedAnswers.end() ? 0u : it->second;
        }
        self->faults.push_back("unexpected notification " + std::to_string(notification));
        return 0;
    }

    int run(const std::string& cabinet, unsigned& lastError)
    {
        // Overwrites whatever the caller had set, so a run that never stored an error cannot pass
        // for one that stored 0.
        lastError = 0xDEADBEEF;
        return Cabinet::iterate(cabinet, &Recorder::callback, this, &lastError);
    }
};

using Names = std::vector<std::string>;

struct RealCase
{
    const char* file;
    bool succeeds;
    unsigned lastError; // checked when the iteration fails
    Names offered;
    Names extracted;

    // GoogleTest prints a parameter through this operator; without it a failure would show the
    // struct as raw bytes.
    friend std::ostream& operator<<(std::ostream& out, const RealCase& c) { return out << c.file; }
};

// 50 times the 5 letters of "Hello" make 250, and the 5 characters of "!.txt" bring the name to
// 255.
std::string name255()
{
    std::string s;
    for (int i = 0; i < 50; ++i)
        s += "Hello";
    return s + "!.txt";
}

class RealCabinets : public ::testing::TestWithParam<RealCase>
{
};

} // namespace

TEST_P(RealCabinets, OffersAndExtractsFileByFile)
{
    // The macro brings dir into scope, the folder in which the fixture cabinets are looked up by
    // name.
    UPORMIVA_SHARED_CABINETS(dir);
    const RealCase& c = GetParam();
    Recorder recorder;
    unsigned lastError = 0;
    const int result = recorder.run(dir + "/" + c.file, lastError);

    EXPECT_EQ(result != 0, c.succeeds);
    // A successful run must store 0, whatever the row says; the row's own value counts for
    // failures alone.
    EXPECT_EQ(lastError, c.succeeds ? 0u : c.lastError);
    EXPECT_EQ(recorder.offered, c.offered);
    EXPECT_EQ(recorder.extracted, c.extracted);
    EXPECT_TRUE(recorder.faults.empty()) << ::testing::PrintToString(recorder.faults);
    EXPECT_FALSE(fs::exists(recorder.target)) << "a failed extraction left its target behind";
    if (c.succeeds) {
        // Each offer has to carry the same total, so three files give {3, 3, 3}. A failed run may
        // stop before the last file, when the number of offers says nothing about the total.
        EXPECT_EQ(recorder.counts, std::vector<std::size_t>(c.offered.size(), c.offered.size()));
    }
}

// In the failing rows CannotRead comes before any offer, so both lists are empty. The other errors
// strike after a file was offered, which leaves offered one name longer than extracted: {"1", "2"}
// against {"1"}.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, RealCabinets,
    ::testing::Values(
        RealCase{"mszip_lzx_qtm.cab", true, 0, {"mszip.txt", "lzx.txt", "qtm.txt"}, {"mszip.txt", "lzx.txt", "qtm.txt"}},
        RealCase{"dir.cab", true, 0, {"plain.c", "1\\2\\3\\4.c"}, {"plain.c", "1\\2\\3\\4.c"}},
        RealCase{"normal_255c_filename.cab", true, 0, {name255()}, {name255()}},
        RealCase{"bad_signature.cab", false, Cabinet::CannotRead, {}, {}},
        RealCase{"partial_shortfile1.cab", false, Cabinet::CannotRead, {}, {}},
        RealCase{"cve-2010-2800-mszip-infinite-loop.cab", false, Cabinet::ExtractionFailed, {"file.txt"}, {}},
        // After the damaged second file libmspack would report the third as good.
        RealCase{"cve-2014-9732-folders-segfault.cab", false, Cabinet::ExtractionFailed, {"1", "2"}, {"1"}},
        RealCase{"cve-2015-4471-lzx-under-read.cab", false, Cabinet::ExtractionFailed, {"test1.txt"}, {}},
        RealCase{"split-1.cab", false, Cabinet::ContinuedFile, {"small1.bin", "small2.bin"}, {"small1.bin"}},
        RealCase{"split-2.cab", false, Cabinet::ContinuedFile, {"small2.bin"}, {}}),
    [](const auto& info) {
        // GoogleTest takes only letters, digits and underscores in a test's name, so dir.cab
        // becomes dir_cab. Two files differing only in punctuation would end up with the same
        // name, which it does not accept.
        std::string n = info.param.file;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

TEST(CabinetReader, ThreeCompressionsComeOutAsPlainText)
{
    UPORMIVA_SHARED_CABINETS(dir);
    Recorder recorder;
    unsigned lastError = 0;
    ASSERT_NE(recorder.run(dir + "/mszip_lzx_qtm.cab", lastError), 0);
    // The map holds one entry per name, so 3 also shows that the three names differ.
    ASSERT_EQ(recorder.contents.size(), 3u);
    for (const auto& [name, bytes] : recorder.contents) {
        EXPECT_FALSE(bytes.empty()) << name;
        // Read as unsigned, so a stray byte such as 0xE9 is reported as 233 and not as a negative
        // number.
        for (unsigned char ch : bytes)
            EXPECT_TRUE(ch == '\n' || ch == '\r' || ch == '\t' || (ch >= 0x20 && ch < 0x7F)) << name << " holds byte " << int(ch);
    }
}

TEST(CabinetReader, NamesBecomeUtf8)
{
    UPORMIVA_SHARED_CABINETS(dir);

    // encoding-latin1.cab stores the bytes A0..BF, C0..DF and E0..FF as three names.
    Recorder latin1;
    unsigned lastError = 0;
    ASSERT_NE(latin1.run(dir + "/encoding-latin1.cab", lastError), 0);
    ASSERT_EQ(latin1.offered.size(), 3u);
    for (int row = 0; row < 3; ++row) {
        std::string expected;
        // Each row covers 32 values: row 0 runs from A0 to BF, row 1 from C0 to DF, row 2 from E0
        // to FF.
        for (int b = 0xA0 + row * 32; b < 0xC0 + row * 32; ++b) {
            // Builds the two-byte UTF-8 form. For E9 the upper two bits are 3, giving C3, and the
            // lower six are 29, giving A9. Two bytes are enough for the whole range from A0 to FF.
            expected += static_cast<char>(0xC0 | (b >> 6));
            expected += static_cast<char>(0x80 | (b & 0x3F));
        }
        EXPECT_EQ(latin1.offered[row], expected) << "row " << row;
    }

    // Well-formed UTF-8 names are kept byte for byte.
    Recorder utf8;
    ASSERT_NE(utf8.run(dir + "/utf8-stresstest.cab", lastError), 0);
    ASSERT_FALSE(utf8.offered.empty());
    EXPECT_EQ(utf8.offered[0], "\xCE\xBA\xE1\xBD\xB9\xCF\x83\xCE\xBC\xCE\xB5");

    // Overlong forms of "/" never reach a caller as separators or as raw bytes.
    Recorder walk;
    ASSERT_NE(walk.run(dir + "/dirwalk-vulns.cab", lastError), 0);
    ASSERT_EQ(walk.offered.size(), 29u);
    EXPECT_EQ(walk.offered[0], "/absolute/path");
    // EF BF BD is U+FFFD, the replacement character. The literal is cut before "absolute" because
    // a hex escape swallows all hex digits that follow, and the "a" would be taken as one of them.
    EXPECT_EQ(walk.offered[14], "\xEF\xBF\xBD\xEF\xBF\xBD" "absolute" "\xEF\xBF\xBD\xEF\xBF\xBD" "path2b");
    // C0, F8 and FC occur in no well-formed UTF-8. E0 and F0 can start a valid sequence, so this
    // check suits the names in this cabinet, not names in general.
    for (const auto& n : walk.offered)
        for (unsigned char ch : n)
            EXPECT_TRUE(ch != 0xC0 && ch != 0xE0 && ch != 0xF0 && ch != 0xF8 && ch != 0xFC) << n;
}

TEST(CabinetReader, SingleByteNamesAreConvertedFromWindows1252)
{
    struct Case
    {
        std::string stored;
        bool utf8Flag;
        std::string expected;
    };
    // The flag decides how the same kind of bytes is read: E9 unflagged becomes C3 A9, while C3 A9
    // flagged stays as it is. Ill-formed input yields one U+FFFD per byte, three for ED A0 80 and
    // two for the cut-off E2 82. The "b" stands in a literal of its own because it is a hex digit
    // and would be drawn into the escape before it.
    const std::vector<Case> cases{
        {"plain\\name.txt", false, "plain\\name.txt"},
        {"\x80\x8A\x9F.png", false, "\xE2\x82\xAC\xC5\xA0\xC5\xB8.png"}, // Euro, S caron, Y diaeresis
        {"caf\xE9.css", false, "caf\xC3\xA9.css"},
        {"\x81\x8D", false, "\xC2\x81\xC2\x8D"},                        // unassigned: kept as C1 controls
        {"th\xC3\xA9.css", true, "th\xC3\xA9.css"},                      // flagged UTF-8: unchanged
        {"a\xC0\xAF" "b", true, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},        // ill-formed: replaced
        {"x\xED\xA0\x80", true, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // a surrogate is ill-formed
        {"end\xE2\x82", true, "end\xEF\xBF\xBD\xEF\xBF\xBD"},            // cut-off sequence
    };
    TempDir dir;
    StoredCabinet cabinet;
    for (std::size_t i = 0; i < cases.size(); ++i)
        cabinet.add(cases[i].stored, "data" + std::to_string(i), cases[i].utf8Flag);
    cabinet.write(dir / "names.cab");

    Recorder recorder;
    unsigned lastError = 0;
    ASSERT_NE(recorder.run((dir / "names.cab").string(), lastError), 0);
    // Has to stop the test on a mismatch, as the loop below indexes offered by the number of
    // cases.
    ASSERT_EQ(recorder.offered.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(recorder.offered[i], cases[i].expected) << "case " << i;
        // Looks the data up by the converted name, so the expected names must differ from one
        // another. A missing name yields an empty string here, which fails the comparison without
        // throwing.
        EXPECT_EQ(recorder.contents[cases[i].expected], "data" + std::to_string(i)) << "case " << i;
    }
}

// The stored data is all there, so libmspack alone would extract it; the reader refuses a folder
// that claims to go on in a next cabinet, as a package is a single cabinet.
TEST(CabinetReader, AFileGoingOnInTheNextCabinetStopsTheIteration)
{
    TempDir dir;
    StoredCabinet cabinet;
    cabinet.add("first.txt", "complete");
    cabinet.add("second.bin", std::string(5000, 'x'));
    // Applies to whichever entry is last when write() runs, here second.bin.
    cabinet.continueIntoNext();
    cabinet.write(dir / "set1.cab");

    Recorder recorder;
    unsigned lastError = 0;
    EXPECT_EQ(recorder.run((dir / "set1.cab").string(), lastError), 0);
    EXPECT_EQ(lastError, unsigned(Cabinet::ContinuedFile));
    // first.txt is offered and then refused although only second.bin is marked as continued:
    // StoredCabinet puts both into its single folder.
    EXPECT_EQ(recorder.offered, Names{"first.txt"});
    EXPECT_TRUE(recorder.extracted.empty());
    EXPECT_FALSE(fs::exists(recorder.target));
}

TEST(CabinetReader, CallbackAnswersSteerTheIteration)
{
    TempDir dir;
    GcabCabinet cabinet;
    cabinet.add("a.txt", "first file\r\n");
    // A cabinet block holds at most 32768 bytes before compression, so this file needs at least
    // four.
    cabinet.add("sub/deeper/b.bin", randomBytes(100000, 7)); // several MSZIP blocks
    cabinet.add("c.css", "body {}\n");
    const fs::path cab = dir / "three.cab";
    cabinet.write(cab);
    // Names are added with forward slashes and offered with backslashes.
    const Names all{"a.txt", "sub\\deeper\\b.bin", "c.css"};

    struct Case
    {
        const char* what;
        std::map<std::size_t, unsigned> inCabinet;
        std::map<std::size_t, unsigned> extracted;
        bool noTarget;
        int result;
        unsigned lastError;
        Names offered;
        Names extractedNames;
    };
    // At an offer, DoIt extracts, Skip moves on to the next file, 0 stops with lastError 0, and
    // another value stops and becomes lastError, as 9 does. After an extraction it is 0 that goes
    // on, and a value such as 550 stops; the file just extracted still counts, so b.bin is in both
    // lists.
    const std::vector<Case> cases{
        {"every file", {}, {}, false, 1, 0, all, all},
        {"second skipped", {{1, Cabinet::Skip}}, {}, false, 1, 0, all, {"a.txt", "c.css"}},
        {"0 before the second stops", {{1, 0}}, {}, false, 0, 0, {"a.txt", "sub\\deeper\\b.bin"}, {"a.txt"}},
        {"another answer stops", {{0, 9}}, {}, false, 0, 9, {"a.txt"}, {}},
        {"stop after the second", {}, {{1, 550}}, false, 0, 550, {"a.txt", "sub\\deeper\\b.bin"}, {"a.txt", "sub\\deeper\\b.bin"}},
        {"no target named", {}, {}, true, 0, Cabinet::NoTarget, {"a.txt"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Recorder for each case starts with an empty folder and with both indexes at 0.
        Recorder recorder;
        recorder.inCabinetAnswers = c.inCabinet;
        recorder.extractedAnswers = c.extracted;
        recorder.nameNoTarget = c.noTarget;
        unsigned lastError = 0;
        EXPECT_EQ(recorder.run(cab.string(), lastError), c.result);
        EXPECT_EQ(lastError, c.lastError);
        EXPECT_EQ(recorder.offered, c.offered);
        EXPECT_EQ(recorder.extracted, c.extractedNames);
        EXPECT_TRUE(recorder.faults.empty()) << ::testing::PrintToString(recorder.faults);
    }

    // The cases above compare names only; this last run compares the contents as well.
    Recorder full;
    unsigned lastError = 0;
    ASSERT_NE(full.run(cab.string(), lastError), 0);
    for (const auto& [name, data] : cabinet.files()) {
        std::string stored = name;
        for (auto& ch : stored)
            if (ch == '/')
                ch = '\\';
        EXPECT_EQ(full.contents[stored], data) << name;
    }
}

// The bytes a callback is handed while a file is written are the file's, whole and in order,
// stored or compressed, across many of libmspack's blocks and the stream's buffer; a callback
// that raises on them fails that extraction and leaves nothing of it behind.
TEST(CabinetReader, HandsOverEveryByteAsItIsWritten)
{
    TempDir dir;
    GcabCabinet cabinet;
    cabinet.add("empty.txt", "");
    cabinet.add("a.txt", "line one\r\nline two\r");
    cabinet.add("big/photo.jpg", randomBytes(700000, 11)); // past the stream's 256 KB buffer
    std::string text;
    // Mixes line ends, "row 0\r\n" followed by "row 1\n" and "row 2\n", so any conversion of line
    // ends on the way would change the bytes.
    for (int i = 0; text.size() < 300000; ++i)
        text += "row " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
    cabinet.add("big/long.js", text);

    struct Watcher
    {
        fs::path target;
        std::map<std::string, std::string> handed; // by stored name
        std::map<std::string, std::string> onDisk;
        std::size_t raiseAt = 0; // raises from this many bytes of a file on, when not 0
        static unsigned callback(void* context, unsigned notification, std::uintptr_t param1, std::uintptr_t)
        {
            auto* self = static_cast<Watcher*>(context);
            auto* info = reinterpret_cast<Cabinet::FileInCabinetInfo*>(param1);
            if (notification == Cabinet::FileInCabinet) {
                info->fullTargetName = self->target.string();
                // Creates the entry at the offer, so an empty file has one even if no bytes are
                // ever handed over. The function below outlives this call and keeps the reference,
                // which holds because a std::map does not move its elements when others are added.
                std::string& handed = self->handed[info->nameInCabinet];
                const std::size_t raiseAt = self->raiseAt;
                info->onWritten = [&handed, raiseAt](const char* data, std::size_t size) {
                    handed.append(data, size);
                    // The piece is appended first, so the limit is tested against all bytes so
                    // far, including those just handed over.
                    if (raiseAt != 0 && handed.size() >= raiseAt)
                        throw std::runtime_error("full");
                };
                return Cabinet::DoIt;
            }
            // Whatever is not an offer is taken for a finished extraction. The bytes must be read
            // before the target goes, and it must go before the next file is created.
            self->onDisk[info->nameInCabinet] = readFile(self->target);
            fs::remove(self->target);
            return 0;
        }
    };
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "MSZIP" : "stored");
        const fs::path cab = dir / (compress ? "mszip.cab" : "stored.cab");
        cabinet.write(cab, compress);

        Watcher watcher;
        watcher.target = dir / "target";
        unsigned lastError = 0xDEADBEEF;
        ASSERT_NE(Cabinet::iterate(cab.string(), &Watcher::callback, &watcher, &lastError), 0);
        EXPECT_EQ(lastError, 0u);
        for (const auto& [name, data] : cabinet.files()) {
            std::string stored = name;
            std::replace(stored.begin(), stored.end(), '/', '\\');
            // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not hundreds
            // of thousands of bytes.
            EXPECT_TRUE(watcher.handed[stored] == data) << name << ": " << watcher.handed[stored].size() << " bytes handed of " << data.size();
            EXPECT_TRUE(watcher.onDisk[stored] == data) << name;
        }

        Watcher failing;
        failing.target = dir / "target";
        // The files of 0 and 19 bytes never reach this limit; photo.jpg, the third one, does.
        failing.raiseAt = 100000;
        // The exception does not come out of iterate: it turns into result 0 and ExtractionFailed.
        EXPECT_EQ(Cabinet::iterate(cab.string(), &Watcher::callback, &failing, &lastError), 0);
        EXPECT_EQ(lastError, unsigned(Cabinet::ExtractionFailed));
        EXPECT_EQ(failing.onDisk.size(), 2u) << "the two small files came out; the first large one did not";
        // symlink_status looks at the entry itself, so even a link pointing nowhere would be
        // noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(failing.target)));
    }
}

// Extraction creates its target anew and never writes through what it finds there, a link
// someone planted or a file: the iteration stops and tells why, and leaves that alone.
TEST(CabinetReader, WhatIsInTheTargetsWayStopsTheIteration)
{
    TempDir dir;
    GcabCabinet cabinet;
    cabinet.add("a.txt", "package data");
    const fs::path cab = dir / "one.cab";
    cabinet.write(cab);
    // Lies in the test's own folder, outside the Recorder's, and is reached only through the
    // planted link.
    const fs::path victim = dir / "victim";
    writeFile(victim, "precious");
    struct Case
    {
        const char* what;
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Case> cases{
        {"a link", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
        {"a file", [](const fs::path& at) { writeFile(at, "someone's"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder recorder;
        // Planted before the run, so the Recorder's callback notes a target left over; faults is
        // therefore not checked in this test.
        c.plant(recorder.target);
        unsigned lastError = 0;
        int targetError = 0;
        // Calls iterate directly because Recorder::run has no way to pass targetError on.
        EXPECT_EQ(Cabinet::iterate(cab.string(), &Recorder::callback, &recorder, &lastError, &targetError), 0);
        EXPECT_EQ(lastError, unsigned(Cabinet::CannotCreateTarget));
        // EEXIST is the system's answer when a file must be created new and its name is already
        // taken, by a link just as by a file.
        EXPECT_EQ(targetError, EEXIST);
        EXPECT_TRUE(recorder.extracted.empty());
        EXPECT_EQ(readFile(victim), "precious");
        EXPECT_TRUE(fs::exists(fs::symlink_status(recorder.target))) << "what is in the way is not the reader's";
    }
}

TEST(CabinetReader, UnreadableCabinetsNeverCallBack)
{
    TempDir dir;
    writeFile(dir / "empty.cab", "");
    writeFile(dir / "text.cab", "this is not a cabinet");
    fs::create_directories(dir / "folder.cab");
    // An empty path, a missing file, a file without bytes, one without a cabinet's signature and a
    // folder must all end alike: result 0, CannotRead and no offer.
    for (const std::string& path : {std::string(), (dir / "missing.cab").string(), (dir / "empty.cab").string(),
                                   (dir / "text.cab").string(), (dir / "folder.cab").string()}) {
        SCOPED_TRACE(path);
        Recorder recorder;
        unsigned lastError = 0;
        EXPECT_EQ(recorder.run(path, lastError), 0);
        EXPECT_EQ(lastError, unsigned(Cabinet::CannotRead));
        EXPECT_TRUE(recorder.offered.empty());
    }
}
