#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

// What the sites of one host have found out about it so far in the run.
struct HostFacts
{
    enum class RenamesInARow {
        Untried,
        Trying, // one site's renames in a row are out; the host's others rename one at a time
        Taken,
        Refused, // every later site renames one at a time
    };
    RenamesInARow renamesInARow = RenamesInARow::Untried;
    const void* renameTrial = nullptr; // the upload whose renames are Trying
    bool modesRefused = false; // it changes no file's mode (upload/FileModes.h): later sites ask no more
};

// What a run learns about each host ("server:port", upload/HostBudget.h) beside its budget, for
// every site of that host, one after another or side by side. Shared by every site of the run,
// whichever thread runs it: m_mutex guards every host's facts. A new fact is a field of
// HostFacts, read with facts() and changed with learn().
class HostKnowledge
{
public:
    HostKnowledge() = default;
    HostKnowledge(const HostKnowledge&) = delete;
    HostKnowledge& operator=(const HostKnowledge&) = delete;

    HostFacts facts(const std::string& host) const;
    // change runs under m_mutex: it must be short and call nothing of the run.
    void learn(const std::string& host, const std::function<void(HostFacts& facts)>& change);

    // Whether upload (any address of its own) may send its renames in a row now: the first of the
    // host to ask holds the host's trial, and until its answer the others rename one at a time.
    bool mayRenameInARow(const std::string& host, const void* upload);
    // The host did not take upload's renames in a row, or took them.
    void renamesInARowRefused(const std::string& host);
    void renamesInARowDone(const std::string& host, const void* upload);
    // upload ends: a trial it held without an answer goes to the next site to ask.
    void uploadEnded(const std::string& host, const void* upload);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, HostFacts> m_facts;
};
