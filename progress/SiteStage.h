#pragma once

// Where one site of a run stands, as a view shows it beside the site while the run goes.
enum class SiteStage {
    Waiting,     // not started yet
    Checking,    // logged in or logging in, its version being read
    Uploading,   // its files on their way (with the file's number and the package's count)
    Done,        // updated
    UpToDate,    // at the latest build: nothing uploaded
    NeedsUpdate, // a status check only: older than the latest build
    Failed,      // reported
    NotTried,    // the run ended before the site: a cancel, an earlier failure
    Canceled,    // Cancel stopped its upload: it keeps its old version
};
