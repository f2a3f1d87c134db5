#pragma once

#include <chrono>
#include <string>
#include <vector>

// One item of the Secret Service as QtKeychain wrote it: its attributes "user" (the entry) and
// "type" ("base64" for binary data), its label and its secret as the service holds it.
struct ServiceItem
{
    std::string user;
    std::string type;
    std::string label;
    std::string secret;
};

enum class ServiceSearch {
    Found,              // every item that matched is in the list, with its secret
    Unavailable,        // no Secret Service, or an item stayed locked: read the entries one by one
    NoEncryptedSession, // the service offers only a plain session: no secret was asked for
    TimedOut,           // a call was not answered within the timeout
};

// Every item of QtKeychain's schema whose "server" attribute is server, through libsecret, which
// unlocks locked ones (the keyring may ask the user) and loads their secrets in one call over the
// encrypted session it negotiates. timeout bounds each call. Only Found fills items; on any other
// outcome the secrets taken so far are wiped.
ServiceSearch searchServiceItems(const std::string& server, std::chrono::milliseconds timeout,
                                 std::vector<ServiceItem>& items);
