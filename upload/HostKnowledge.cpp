/*
 * Keeps a set of facts per host behind one mutex and runs the trial of renames in a row.
 * mayRenameInARow gives an Untried host's trial to one upload; its answer makes the host Taken or
 * Refused, and uploadEnded returns an unanswered trial to Untried. Every change goes through
 * learn.
 */
#include "upload/HostKnowledge.h"

HostFacts HostKnowledge::facts(const std::string& host) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_facts.find(host);
    // Returns a copy, to be read without the lock; an unknown host gives the defaults.
    return found == m_facts.end() ? HostFacts{} : found->second;
}

void HostKnowledge::learn(const std::string& host, const std::function<void(HostFacts& facts)>& change)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // change must not call facts or learn, which would lock m_mutex again.
    change(m_facts[host]);
}

bool HostKnowledge::mayRenameInARow(const std::string& host, const void* upload)
{
    bool may = false;
    learn(host, [&](HostFacts& facts) {
        using State = HostFacts::RenamesInARow;
        switch (facts.renamesInARow) {
        case State::Untried:
            facts.renamesInARow = State::Trying;
            facts.renameTrial = upload;
            may = true;
            break;
        case State::Trying:
            // The holder may ask again and still gets true; the address is only compared, never
            // followed.
            may = facts.renameTrial == upload;
            break;
        case State::Taken:
            may = true;
            break;
        case State::Refused:
            break;
        }
    });
    return may;
}

void HostKnowledge::renamesInARowRefused(const std::string& host)
{
    learn(host, [](HostFacts& facts) {
        // Set from any state, whoever holds the trial.
        facts.renamesInARow = HostFacts::RenamesInARow::Refused;
        facts.renameTrial = nullptr;
    });
}

void HostKnowledge::renamesInARowDone(const std::string& host, const void* upload)
{
    learn(host, [upload](HostFacts& facts) {
        // An answer from an upload that no longer holds the trial changes nothing.
        if (facts.renamesInARow == HostFacts::RenamesInARow::Trying && facts.renameTrial == upload) {
            facts.renamesInARow = HostFacts::RenamesInARow::Taken;
            facts.renameTrial = nullptr;
        }
    });
}

void HostKnowledge::uploadEnded(const std::string& host, const void* upload)
{
    learn(host, [upload](HostFacts& facts) {
        if (facts.renamesInARow == HostFacts::RenamesInARow::Trying && facts.renameTrial == upload) {
            facts.renamesInARow = HostFacts::RenamesInARow::Untried;
            facts.renameTrial = nullptr;
        }
    });
}
