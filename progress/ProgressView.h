#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "progress/SiteStage.h"

// The window layer of progress reporting: what a progress window, the command line's terminal or
// a test's recorder shows. The reporting state lives in ProgressReporter; a view only shows.
class ProgressView
{
public:
    virtual ~ProgressView();

    virtual void showSite(const std::string& label) = 0;       // the site field
    // The name of the site whose steps follow, for a view that names it beside its error lines.
    virtual void showSiteName(const std::string& name);
    virtual void showOperation(const std::string& text) = 0;   // the operation field, repainted at once
    virtual void showLog(const std::string& wholeLog) = 0;     // the log field receives the whole log
    virtual void showError(const std::string& line) = 0;       // error box with OK; returns once closed
    virtual void showInformation(const std::string& text) = 0; // information box with OK; returns once closed
    virtual void pumpMessages() = 0;                           // handles every pending event, user input included
    // Whether a run is busy in this view: each view shows it its own way (the window's button
    // and cursor), or not at all.
    virtual void showBusy(bool busy);
    // The run starts once only: a view that started it from a timer stops that timer here.
    virtual void stopStartTimer();
    // Which file of the package the next operation uploads, from 1, and how many the package
    // holds; a view may show it with that operation, or not at all.
    virtual void showFileCount(std::size_t number, std::size_t count);

    // The names of the run's sites, in the run's order, before the first one starts; the index
    // of showSiteStage is a place in this list, from 0.
    virtual void showSites(const std::vector<std::string>& names);
    // Where a site stands; number and count: the file that goes up next, from 1, of how many
    // (Uploading only, 0 otherwise).
    virtual void showSiteStage(std::size_t index, SiteStage stage, std::size_t number, std::size_t count);
    // How many bytes of a site's upload have gone up of how many it sends, once that total is
    // known (after the package has been read through); a few times a second at most, and once
    // more at the upload's end. A total of 0: nothing to show, the files alone. With several
    // sites at once, each operation of a site comes right after its bytes as last shown.
    virtual void showSiteBytes(std::size_t index, std::uint64_t sent, std::uint64_t total);
    // An error box, with OK, for a site that does not hold the log while several sites run: the
    // box names the site. Returns once closed. By default the error box of the line after the name.
    virtual void showSiteError(const std::string& site, const std::string& line);
};
