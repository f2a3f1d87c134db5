#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The fields of the site files of ours that name the site's files one a line (the manifest, the
// map of the previous release): every byte up to the space, DEL and the backslash written as
// "\xHH", so no byte a name may hold can break a line or a field; an empty text is "-" (a leading
// "-" of a real value is escaped).
std::string escapedField(const std::string& text);
// The line of text that begins at from, without its LF and without a CR before it (a server may
// store our lines with CR LF; a CR of the text itself is escaped); from moves past it.
std::string nextLine(const std::string& text, std::size_t& from);
// A line's fields, split at each single space (two spaces give an empty field between them).
std::vector<std::string> fieldsOf(const std::string& line);
// nullopt for a field out of form.
std::optional<std::string> unescapedField(const std::string& field);
// A path relative to the site's folder that stays inside it: no leading "/", no empty, "." or
// ".." part.
bool isSitePath(const std::string& path);
