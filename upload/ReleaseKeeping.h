#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/FolderEntries.h"
#include "upload/PreviousRelease.h"
#include "upload/SiteManifest.h"

class FtpLink;
class UploadPool;
class UploadReporter;
struct UploadJob;
struct PackedPlace;

// What an update under temporary names keeps of the release it replaces, with the map that names
// it (upload/PreviousRelease.h): each old target renamed beside itself by the renames, the old
// manifest and version.txt the same way, and the files of the old release that the new one no
// longer has. Only the last update's release is kept: the kept names of the one before go once
// this update's renames begin, and a failure before that leaves them and their map as they were.
// The owner's templates and custom.css are never moved.
class ReleaseKeeping
{
public:
    // siteFolder: the remote base with its "/". token: the upload's word; numbers from
    // firstNumber up are free for names of the files that are not in the package. oldVersion:
    // the site's version text as the run read it, if it did. mapOwnName: the temporary name the
    // map arrives under, named in the upload's journal.
    ReleaseKeeping(UploadReporter& reporter, FtpLink& link, std::string siteFolder, std::string token,
                   std::size_t firstNumber, std::optional<std::string> oldVersion, std::string mapOwnName);

    // Before anything is sent: the files that the site's manifest names and the package lacks, each
    // still as the manifest recorded it on the site (from one listing of its folder), to be kept
    // aside; one the owner has changed since stays where it is, and the log names it. A server that
    // lists no sizes and times keeps every such file where it is. Stops at a Cancel.
    void findDropped(UploadPool& pool, const Manifest& manifest, const std::vector<PackedPlace>& places);

    // Listings of the site's folders (absolute, with their "/") that the run already has: a file
    // of ours they name is on the site without a question. Borrowed.
    void knowFolders(const std::map<std::string, FolderEntries>* folders) { m_siteFolders = folders; }

    // Once every size is right, before the first rename: what each target holds, and the map
    // written, which names the kept names of the update before too. Raises TransferError when the
    // map cannot be written; the site is then as it was.
    void writeMap(UploadPool& pool);
    // Once the renames have put the new release in place: the kept names of the update before go.
    void removeStale(UploadPool& pool);
    // After an upload that failed or was canceled: a map written for renames that then moved no
    // file names nothing that happened, and goes with the kept names of the update before.
    void forgetUnused(UploadPool& pool);
    // After the renames: the files the new release dropped go to their kept names. A file that
    // will not move stays where it is.
    void moveDropped();

    // Absolute kept names of the old manifest and version.txt, for their writers.
    std::string manifestKept() const;
    std::string versionKept() const;

    // A site written in place (SafeReplace=0) keeps nothing: before its first file is written the
    // kept names of the update before go, and the map says that nothing was kept. Raises nothing.
    static void writeInPlace(FtpLink& link, const std::string& siteFolder,
                             const std::optional<std::string>& oldVersion);

private:
    struct Dropped
    {
        std::string path; // relative to the site's folder
        std::size_t number = 0;
        std::int64_t size = -1; // as the listing gave it
    };

    std::string keptOf(const std::string& relative, std::size_t number) const;
    std::string relative(const std::string& path) const; // of an absolute path in the site
    // The map's line of a file sent, keptAside where the renames move its target aside first.
    void addJob(PreviousRelease& map, const UploadJob& job, bool keptAside);
    // The lines of the manifest and version.txt, last.
    void addSiteRecords(PreviousRelease& map);
    // Whether the update that wrote before stopped before version.txt went in place (killed, or
    // a rename failed): the site then holds a mix, and the release it held whole is the one that
    // map kept.
    bool unfinished(const PreviousRelease& before);
    // The stopped update's entries whose kept copies are there, kept on (m_carried); its stale
    // names still go.
    void carry(const PreviousRelease& before);
    // A listing of a folder of the site (absolute), the run's or made once; null where the server
    // lists none.
    const FolderEntries* listingOf(const std::string& folder);
    bool absentFromSite(const std::string& path); // absolute; only a clear absence counts
    // What the site holds at job's target before the renames, as the map records it of the copy
    // that will be kept: its size from a listing of its folder (the size check's, or one a folder)
    // or a size query, and its hash where the file is binary and still as the old manifest
    // recorded it.
    void measureKept(const UploadJob& job, PreviousRelease::Entry& entry);
    // What an added file holds once sent: its size as the size check saw it, and for a binary
    // file the hash of its bytes.
    void measureAdded(const UploadJob& job, PreviousRelease::Entry& entry);
    // Whether the known listing of the site's folder names the file (a name in that folder).
    bool listedOnSite(const std::string& name) const;

    UploadReporter& m_reporter;
    FtpLink& m_link;
    std::string m_siteFolder;
    std::string m_token;
    std::size_t m_versionNumber;
    std::optional<std::string> m_oldVersion;
    std::string m_mapOwnName;
    std::vector<Dropped> m_dropped;
    std::vector<std::string> m_stale; // absolute: the kept names of the update before
    bool m_mapWritten = false;
    const std::map<std::string, FolderEntries>* m_siteFolders = nullptr;
    std::map<std::string, FolderEntries> m_listed; // by folder: listings writeMap made
    const Manifest* m_oldManifest = nullptr;       // the site's manifest, where the run read it
    std::map<std::string, PreviousRelease::Entry> m_carried; // by path: kept on from a stopped update
    bool m_carriedAny = false;
    bool m_manifestCarried = false; // the kept manifest is the stopped update's: none is kept anew
};

// The kept names of a map that are to go before a new one takes its place, absolute.
std::vector<std::string> keptNamesOf(const PreviousRelease& previous, const std::string& siteFolder);
