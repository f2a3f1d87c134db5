#pragma once

#include <string>

#include "net/PageFetch.h"

// How the album's public page looked from outside (net/PageFetch.h), before and after an update.
struct AlbumLook
{
    bool broken = false;
    // For the log: the HTTP status, "with a PHP error" for a page that holds one, or "nothing"
    // when no answer came.
    std::string status;
    long code = 0; // the HTTP status; 0 when no answer came
};

// Broken: a status of 500 or more, no answer at all, or a page that holds a PHP fatal or parse
// error text ("Fatal error", or "Parse error" followed by "on line").
AlbumLook judgeAlbum(const PageAnswer& answer);

// Whether the update broke a page that was whole before: broken now, or refusing (400 or more:
// 403, 404 ...) where it answered below 400 before.
bool brokenByUpdate(const AlbumLook& before, const AlbumLook& after);
