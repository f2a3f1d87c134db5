#pragma once

#include <map>
#include <optional>
#include <string>

// One entry as a store holds it: its secret and the label a person sees for it.
struct StoredSecret
{
    std::string secret;
    std::string label;
};

// Where site passwords live. Entries belong to one site list file and are named "Site" + n.
class SecretStore
{
public:
    virtual ~SecretStore();

    // nullopt with error set when the store could not be read; an absent entry is "" with no error.
    virtual std::optional<std::string> read(const std::string& listPath, const std::string& entry, std::string& error) = 0;
    // label: what a person sees for the entry in a keyring manager; it names no entry.
    virtual bool write(const std::string& listPath, const std::string& entry, const std::string& label,
                       const std::string& secret, std::string& error) = 0;
    // Removing an absent entry succeeds.
    virtual bool remove(const std::string& listPath, const std::string& entry, std::string& error) = 0;
    // The secret of an entry of any list whose label is label (the site's name, user and server),
    // for a list that was copied or moved and whose own entries are not there: "" when none is
    // found (a store that keeps no labels finds none), nullopt with error set when the store
    // could not be searched.
    virtual std::optional<std::string> findByLabel(const std::string& label, std::string& error);
    // Every entry of one list at once, by entry name, for a store that can give them in a few
    // calls where one read per entry would make a long list slow to open; an entry that is not
    // there is not in the map. nullopt with error empty: the store cannot, or not now (a locked
    // keyring): read each entry instead, which says why where it fails. nullopt with error set:
    // the store failed (it did not answer), and each read would wait for it again. By default
    // nullopt, error empty.
    virtual std::optional<std::map<std::string, StoredSecret>> readAll(const std::string& listPath, std::string& error);
};
