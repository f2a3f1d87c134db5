#pragma once

#include <cstddef>
#include <string>

#include "net/TransferLimits.h"
#include "net/WaitHook.h"

// What a web page answered, as a look at a site from outside judges it.
struct PageAnswer
{
    bool answered = false; // an HTTP status came back
    long status = 0;       // the last answer's, after the redirects
    std::string body;      // what was read of it, up to the limit
    std::string why;       // when nothing answered: libcurl's reason
};

// One GET of url as a visitor's browser would ask it: at most limits.pageSeconds in all and
// limits.pageBytes of the body read (the rest is not waited for), at most five redirects, each
// over http or https, certificates verified. Any status counts as an answer. Every wait asks
// hook, which may abandon the fetch (nothing answered then). Raises nothing.
PageAnswer fetchPage(const std::string& url, const TransferLimits& limits, const WaitHook& hook);
