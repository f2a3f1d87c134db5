#pragma once

#include <string>

// Where the site list file lives. Named by the user (--sites, a test), it is that file, made
// absolute since the path names the file's entries in the secret store. Otherwise upormiva.ini
// beside the executable when it is there (a portable copy keeps its list with it), else in the
// user's configuration folder as the XDG base directory rules name it.
class SiteListLocation
{
public:
    explicit SiteListLocation(std::string chosenPath = {});

    std::string path() const;
    // Before a write: the usual configuration folder is made, private to the user, where it is
    // missing; a list named by the user lies where the user said, or nowhere. 0 or the errno.
    int prepareFolder(const std::string& listPath) const;

    // The user's configuration folder of the program, where the list lives unless it is beside the
    // program or named; empty without a home folder. Other files of the program may lie beside it.
    static std::string usualFolder();

private:
    std::string m_chosen; // empty: the usual place
};
