#pragma once

#include <memory>
#include <string>
#include <vector>

class CSiteArray;
class CSiteInfo;

// Adds sites read from another program's file to the end of the list, in their order: a site the
// list holds already (the same server, port, user and path) is not added again, and a site whose
// name the list has already gets a distinct one ("Album (2)"). One line for each site, added or
// not, worded for the user.
std::vector<std::string> addImportedSites(CSiteArray& sites, std::vector<std::unique_ptr<CSiteInfo>> imported);
