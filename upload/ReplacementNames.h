#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The names under which a site's new files arrive before they are renamed over their targets, and
// the journal that names them on the site while they are there, so that the next run of the site
// removes what a killed run left. A temporary name lies in its file's own folder and starts with
// ".ht", which web servers refuse to serve (Apache's default configuration; the usual nginx rule);
// its only dot is that first one, so it never ends in nor holds the file's own extension, and no
// handler of a multi-extension server runs a half-written script.

// A new word for one upload of one site: eight hexadecimal digits.
std::string newReplacementToken();
// The temporary name beside the remote path: ".htupormiva-TOKEN-NUMBER" in the same folder.
std::string temporaryNameFor(const std::string& remotePath, const std::string& token, std::size_t number);
// Whether the last part of the path is a temporary name of ours.
bool isTemporaryName(const std::string& path);
// The name beside the remote path under which the site keeps the file an update replaced or
// dropped, until the next update: ".htupormiva-old-TOKEN-NUMBER" in the same folder. Like a
// temporary name it is never served, so a kept script never runs.
std::string keptNameFor(const std::string& remotePath, const std::string& token, std::size_t number);
// Whether the last part of the path is a kept name of ours.
bool isKeptName(const std::string& path);

// The journal in the site's folder.
constexpr const char* kJournalName = ".htupormiva-journal";
// Its text: a first line that says whose it is, then each temporary name relative to the site's
// folder (remoteBase), one a line.
std::string journalText(const std::string& remoteBase, const std::vector<std::string>& temporaryNames);
// The absolute temporary names a journal's lines name under remoteBase. Only temporary names of
// ours within the site's folder count: nothing else is ever removed for a journal, whoever wrote
// it. nullopt for a text that is not a journal.
std::optional<std::vector<std::string>> journalNames(const std::string& remoteBase, const std::vector<std::string>& lines);
