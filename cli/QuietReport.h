#pragma once

#include <string>
#include <vector>

// What --quiet prints of a run's failures, for a cron mail read at a glance: each failed site
// gives one line, a hint shared by every failed site follows them once (else it stands on its
// site's line), a cause all of them share is said once, and a line said twice is said once.
// The lines are gathered during the run and written together before the summary.
class QuietReport
{
public:
    // An error line as the run reports it: the error, then its hint on the lines after it. site
    // is empty for a failure of the run itself (the release source).
    void add(const std::string& site, const std::string& text);

    // The sites' lines in the order of siteOrder, the run's sites.
    std::vector<std::string> lines(const std::vector<std::string>& siteOrder) const;

private:
    struct Entry
    {
        std::string site;
        std::string error;
        std::string hint;
        bool operator==(const Entry&) const = default;
    };

    // The tail that every site's error ends with, from after a ": "; empty where there is none or
    // only one site failed.
    std::string sharedCause(const std::vector<Entry>& sites) const;

    std::vector<Entry> m_entries;
};
