/*
 * Sorts a fetched page into broken or whole by the first test that matches, then compares two such
 * results.
 */
#include "update/AlbumCheck.h"

#include "base/Translation.h"

namespace {

bool holdsPhpError(const std::string& body)
{
    if (body.find("Fatal error") != std::string::npos)
        return true;
    const std::size_t parse = body.find("Parse error");
    return parse != std::string::npos && body.find("on line", parse) != std::string::npos;
}

} // namespace

AlbumLook judgeAlbum(const PageAnswer& answer)
{
    // The code stays 0, which is below 400, so only the broken flag marks a missing answer.
    if (!answer.answered)
        return {true, translated("update", "nothing")};
    if (answer.status >= 500)
        return {true, std::to_string(answer.status), answer.status};
    if (holdsPhpError(answer.body))
        return {true, translated("update", "with a PHP error"), answer.status};
    return {false, std::to_string(answer.status), answer.status};
}

bool brokenByUpdate(const AlbumLook& before, const AlbumLook& after)
{
    // 200 then 404 counts; 404 then 500 does not.
    return !before.broken && (after.broken || (before.code < 400 && after.code >= 400));
}
