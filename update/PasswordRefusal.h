#pragma once

#include <optional>
#include <string>

#include "update/UpdateRun.h"

class CSiteArray;
class CSiteInfo;

// A site whose password the secret store could not give is never tried with an empty one, in
// the windows or on the command line: its login is refused with this line, which names the site
// and the store's error. Nothing when the site has its password, or a netrc file to take it from.
std::optional<std::string> passwordRefusal(const CSiteInfo& site, const std::optional<std::string>& storeError);
// The refusal of every such site of the list, for a run (RunOptions::refuseLogin).
LoginRefusal refuseUnreadPasswords(const CSiteArray& sites);
