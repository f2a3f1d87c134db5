#pragma once

#include <optional>
#include <string>
#include <vector>

// The fields of the site files of ours that name the site's files one a line (the manifest, the
// map of the previous release): every byte up to the space, DEL and the backslash written as
// "\xHH", so no byte a name may hold can break a line or a field; an empty text is "-" (a leading
// "-" of a real value is escaped).
std::string escapedField(const std::string& text);
// A line's fields, split at each single space (two spaces give an empty field between them).
std::vector<std::string> fieldsOf(const std::string& line);
// nullopt for a field out of form.
std::optional<std::string> unescapedField(const std::string& field);
// A path relative to the site's folder that stays inside it: no leading "/", no empty, "." or
// ".." part.
bool isSitePath(const std::string& path);
