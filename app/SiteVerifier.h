#pragma once

#include <cstdio>

class CSiteInfo;

// The site editor's Verify for a stored site: logs in, enters the site's path and shows the
// first line of its version.txt. The success text goes to out, failures to err.
class SiteVerifier
{
public:
    // 0 when the version was shown, 1 otherwise (an empty version.txt included, which shows
    // nothing, as in the editor).
    static int verify(const CSiteInfo& site, std::FILE* out, std::FILE* err);
};
