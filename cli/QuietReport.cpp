/*
 * Gathers a run's error lines and later condenses them. Each added text is split into an error and
 * a one-line hint, and exact repeats are dropped. When the lines are asked for, failures without a
 * site come first, then the sites in the run's order, then the cause and the hint they share.
 */
#include "cli/QuietReport.h"

#include "base/Translation.h"

#include <algorithm>

namespace {

std::string trimmed(std::string text)
{
    const std::size_t end = text.find_last_not_of("\r\n ");
    // Text of nothing but blanks and line ends has no last character to keep, so it becomes empty.
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// The hint's lines as one.
std::string joinedLines(const std::string& text)
{
    std::string joined;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        if (const std::string line = trimmed(text.substr(start, end - start)); !line.empty())
            joined += (joined.empty() ? "" : " ") + line;
        // On the last line end is text.size(), so this steps past it and ends the loop.
        start = end + 1;
    }
    return joined;
}

} // namespace

void QuietReport::add(const std::string& site, const std::string& text)
{
    const std::size_t lineEnd = std::min(text.find('\n'), text.size());
    // Without a newline lineEnd is text.size(); the min keeps substr within its range and the hint
    // comes out empty.
    Entry entry{site, trimmed(text.substr(0, lineEnd)), joinedLines(text.substr(std::min(lineEnd + 1, text.size())))};
    if (std::find(m_entries.begin(), m_entries.end(), entry) == m_entries.end())
        m_entries.push_back(std::move(entry));
}

// Errors "Error: a.txt: disk full" and "Error: b.txt: disk full" share the tail ".txt: disk full",
// 15 of 23 characters. The search starts at 8, finds ": " at 12 and answers "disk full".
std::string QuietReport::sharedCause(const std::vector<Entry>& sites) const
{
    if (sites.size() < 2)
        return {};
    const std::string& first = sites.front().error;
    std::size_t common = first.size();
    for (const Entry& entry : sites) {
        // A site with two errors: its lines say more than a cause taken out of them would.
        if (std::count_if(sites.begin(), sites.end(), [&](const Entry& other) { return other.site == entry.site; }) > 1)
            return {};
        std::size_t n = 0;
        while (n < common && n < entry.error.size() && first[first.size() - 1 - n] == entry.error[entry.error.size() - 1 - n])
            ++n;
        // The shared tail can only shrink from one site to the next, so in the end it fits them
        // all.
        common = n;
    }
    // The first ": " that lies wholly in the shared tail, past the "Error: " every line starts
    // with, starts the cause.
    const std::string opening = translated("update", "Error:") + " ";
    const std::size_t from = std::max(first.size() - common, first.rfind(opening, 0) == 0 ? opening.size() : 0);
    const std::size_t at = first.find(": ", from);
    // Errors that are alike but have no ": " after the opening give no cause, so each site keeps
    // its full line.
    return at == std::string::npos || at + 2 == first.size() ? std::string() : first.substr(at + 2);
}

std::vector<std::string> QuietReport::lines(const std::vector<std::string>& siteOrder) const
{
    std::vector<std::string> lines;
    std::vector<Entry> sites;
    for (const Entry& entry : m_entries) {
        if (!entry.site.empty()) {
            sites.push_back(entry);
            continue;
        }
        lines.push_back(entry.error);
        if (!entry.hint.empty())
            lines.push_back(entry.hint);
    }
    const auto place = [&](const Entry& entry) {
        // A site missing from siteOrder gets the end position and sorts last; the stable sort
        // keeps several errors of one site as they came.
        return std::find(siteOrder.begin(), siteOrder.end(), entry.site) - siteOrder.begin();
    };
    std::stable_sort(sites.begin(), sites.end(), [&](const Entry& a, const Entry& b) { return place(a) < place(b); });
    // A lone site counts as sharing its hint, so the hint gets its own line. Sites that all lack
    // one count too, hence the empty check at the end.
    const bool oneHint = !sites.empty() && std::all_of(sites.begin(), sites.end(), [&](const Entry& entry) {
        return entry.hint == sites.front().hint;
    });
    const std::string cause = sharedCause(sites);
    for (const Entry& entry : sites) {
        std::string error = entry.error;
        // Cuts the cause and the ": " before it: 23 - 9 - 2 leaves 12 characters, "Error: b.txt".
        if (!cause.empty())
            error = trimmed(error.erase(error.size() - cause.size() - 2));
        std::string line = entry.site + ": " + error;
        if (!oneHint && !entry.hint.empty())
            line = filled(translated("cli", "%1 -- %2"), {line, entry.hint});
        lines.push_back(line);
    }
    if (!cause.empty())
        lines.push_back(filled(translated("cli", "At every site: %1"), {cause}));
    if (oneHint && !sites.front().hint.empty())
        lines.push_back(sites.front().hint);
    return lines;
}
