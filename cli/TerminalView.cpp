#include "cli/TerminalView.h"

#include "cli/LogFile.h"
#include "cli/QuietReport.h"
#include "cli/TerminalText.h"
#include "base/Translation.h"
#include "progress/ByteCounts.h"

#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool isTerminal(std::FILE* stream)
{
    return stream && ::isatty(::fileno(stream)) == 1;
}

// A terminal that takes the escape that clears a line: any but one that says it is dumb.
bool canRewrite()
{
    const char* term = std::getenv("TERM");
    return term == nullptr || std::strcmp(term, "dumb") != 0;
}

int columnsOf(std::FILE* stream)
{
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// "\r\n" becomes "\n". A "\r" at the very end is held back until the next piece shows whether
// a "\n" follows it.
std::string withLineFeeds(const std::string& text, bool& heldCarriageReturn)
{
    std::string result;
    result.reserve(text.size() + 1);
    std::string input = heldCarriageReturn ? "\r" + text : text;
    heldCarriageReturn = false;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '\r') {
            if (i + 1 == input.size()) {
                heldCarriageReturn = true;
                break;
            }
            if (input[i + 1] == '\n')
                continue;
        }
        result += input[i];
    }
    return result;
}

// At most columns characters of UTF-8 text, cut between characters.
std::string fitted(const std::string& text, int columns)
{
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == columns)
            return text.substr(0, i);
    }
    return text;
}

} // namespace

TerminalView::TerminalView(std::FILE* out, std::FILE* err, Shown shown, bool verbose)
    : m_out(out)
    , m_err(err)
    , m_shown(shown)
    , m_verbose(verbose)
    , m_outIsTerminal(isTerminal(out))
    , m_errIsTerminal(isTerminal(err))
    , m_errRewritable(m_errIsTerminal && canRewrite())
{
}

void TerminalView::watchCancel(bool& cancelRequest, const volatile std::sig_atomic_t& flag)
{
    m_cancelRequest = &cancelRequest;
    m_cancelFlag = &flag;
}

void TerminalView::gatherErrors(QuietReport& report)
{
    m_quietReport = &report;
}

void TerminalView::copyLogTo(LogFile& file)
{
    m_logFile = &file;
}

void TerminalView::showSite(const std::string&)
{
    // The log's banner names the site; the terminal has no separate site field.
}

void TerminalView::showSiteName(const std::string& name)
{
    m_siteName = name;
}

void TerminalView::showOperation(const std::string& text)
{
    m_operation = text;
    m_operationCount = m_fileCount;
    m_fileCount.clear();
    // Several sites at once: each operation comes right after its site's bytes. One site after
    // another: the operation is that of the one site going, whose bytes come when they come.
    m_lineSite = m_bytesBefore;
    m_lineSiteToCome = !m_bytesBefore;
    m_bytesBefore.reset();
    if (m_verbose) {
        // A log line of its own: the blank some operation texts end with is of no use there.
        const std::string line = m_operationCount + m_operation;
        const std::size_t end = line.find_last_not_of(' ');
        write(m_err, m_errIsTerminal, line.substr(0, end == std::string::npos ? 0 : end + 1) + "\n");
    } else {
        drawOperation();
    }
    copyCancel();
}

void TerminalView::showFileCount(std::size_t number, std::size_t count)
{
    // Appended piece by piece: g++ 12 at -O2 warns falsely (-Wrestrict) on "[" + std::to_string().
    m_fileCount.assign(1, '[');
    m_fileCount += std::to_string(number);
    m_fileCount += '/';
    m_fileCount += std::to_string(count);
    m_fileCount += "] ";
}

void TerminalView::showSites(const std::vector<std::string>& names)
{
    m_siteDone.assign(names.size(), false);
}

void TerminalView::showSiteStage(std::size_t index, SiteStage stage, std::size_t, std::size_t)
{
    const bool ended = stage == SiteStage::Done || stage == SiteStage::UpToDate || stage == SiteStage::NeedsUpdate
        || stage == SiteStage::Failed || stage == SiteStage::Canceled;
    if (index < m_siteDone.size())
        m_siteDone[index] = ended;
    // A site the run has left has no more bytes for the line.
    if (ended && m_lineSite == index)
        m_lineSite.reset();
    if (ended && m_bytesBefore == index)
        m_bytesBefore.reset();
}

void TerminalView::showSiteBytes(std::size_t index, std::uint64_t sent, std::uint64_t total)
{
    auto& bytes = m_siteBytes[index];
    const bool changed = bytes != std::make_pair(sent, total) || !m_lineSite;
    bytes = {sent, total};
    m_bytesBefore = index;
    if (!m_lineSite && m_lineSiteToCome)
        m_lineSite = index;
    if (changed && m_lineSite == index && m_operationShown)
        drawOperation();
}

void TerminalView::showLog(const std::string& wholeLog)
{
    if (m_logFile != nullptr && wholeLog.size() > m_logFileShown) {
        m_logFile->append(wholeLog.substr(m_logFileShown));
        m_logFileShown = wholeLog.size();
    }
    if (m_shown != Shown::Log)
        return;
    if (wholeLog.size() < m_logShown)
        m_logShown = 0; // a log never shrinks; start over rather than lose text
    const std::string piece = withLineFeeds(wholeLog.substr(m_logShown), m_heldCarriageReturn);
    m_logShown = wholeLog.size();
    if (piece.empty())
        return;
    hideOperation();
    write(m_out, m_outIsTerminal, piece);
    drawOperation();
}

void TerminalView::showError(const std::string& line)
{
    writeErrorLine(m_siteName, line);
}

void TerminalView::showSiteError(const std::string& site, const std::string& line)
{
    writeErrorLine(site, line);
}

void TerminalView::writeErrorLine(const std::string& site, const std::string& line)
{
    if (m_shown != Shown::ErrorLines)
        return; // the log gets the line; it is not written twice
    bool held = false;
    std::string text = withLineFeeds(line, held);
    if (held || text.empty() || text.back() != '\n')
        text += '\n';
    if (m_quietReport != nullptr) {
        m_quietReport->add(site, text);
        return;
    }
    // Among other sites' lines, and without the log's banners, the line names its site.
    if (!site.empty())
        text = site + ": " + text;
    hideOperation();
    write(m_out, m_outIsTerminal, text);
    drawOperation();
}

void TerminalView::showInformation(const std::string& text)
{
    if (m_shown != Shown::Log)
        return;
    hideOperation();
    write(m_out, m_outIsTerminal, text + "\n");
    drawOperation();
}

void TerminalView::pumpMessages()
{
    copyCancel();
}

void TerminalView::finish()
{
    hideOperation();
    m_operation.clear();
    m_operationCount.clear();
    if (m_heldCarriageReturn) {
        m_heldCarriageReturn = false;
        write(m_out, m_outIsTerminal, "\r");
    }
}

void TerminalView::writeLine(const std::string& text, bool toLogFile)
{
    if (toLogFile && m_logFile != nullptr)
        m_logFile->append(text + "\n");
    hideOperation();
    write(m_out, m_outIsTerminal, text + "\n");
    drawOperation();
}

void TerminalView::copyCancel()
{
    if (m_cancelRequest && m_cancelFlag && *m_cancelFlag)
        *m_cancelRequest = true;
}

void TerminalView::write(std::FILE* stream, bool terminal, const std::string& text)
{
    const std::string shown = terminal ? harmless(text, true) : text;
    std::fwrite(shown.data(), 1, shown.size(), stream);
    std::fflush(stream);
}

std::string TerminalView::bytesPiece() const
{
    if (!m_lineSite)
        return {};
    const auto bytes = m_siteBytes.find(*m_lineSite);
    if (bytes == m_siteBytes.end() || bytes->second.second == 0)
        return {};
    const ByteCounts counts = byteCountsOf(bytes->second.first, bytes->second.second);
    return filled(translated("cli", "[%1/%2 %3] "), {counts.sent, counts.total, counts.unit});
}

void TerminalView::hideOperation()
{
    if (!m_operationShown)
        return;
    std::fputs("\r\033[K", m_err);
    std::fflush(m_err);
    m_operationShown = false;
}

void TerminalView::drawOperation()
{
    if (m_verbose || !m_errRewritable || m_operation.empty())
        return;
    std::string shown = m_operationCount + bytesPiece() + m_operation;
    if (m_siteDone.size() > 1) {
        std::size_t done = 0;
        for (bool ended : m_siteDone)
            done += ended ? 1 : 0;
        shown = filled(translated("cli", "[%1/%2 sites] "), {std::to_string(done), std::to_string(m_siteDone.size())}) + shown;
    }
    const std::string line = fitted(harmless(shown, false), columnsOf(m_err) - 1);
    std::fputs("\r\033[K", m_err);
    std::fwrite(line.data(), 1, line.size(), m_err);
    std::fflush(m_err);
    m_operationShown = true;
}
