#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Every text the user reads goes through Qt's translations; the English source text is the
// program's own text, and with no translation installed it is what the user gets, byte for byte.
// context groups the texts for translators (lupdate takes these calls for
// QCoreApplication::translate).
std::string translated(const char* context, const char* sourceText);
// pattern (a translated text) with %1, %2 ... %9 replaced by args, in one pass and byte for byte:
// the values (names, paths, server texts) are never translated, and a "%1" inside one stays.
std::string filled(std::string_view pattern, std::initializer_list<std::string_view> args);

// Installs the translation of the program for the user's locale (QLocale::system()), when one is
// installed (share/upormiva/translations beside the program's bin folder, or translations/
// beside the program in a build tree), and Qt's own for the windows' standard buttons. Needs the
// application object; without a translation nothing changes.
void installTranslations();
