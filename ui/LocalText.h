#pragma once

#include <QString>
#include <string>

// The engine's texts are bytes in the locale's encoding; widgets take QString. These are the one
// crossing point, so a name with non-ASCII bytes reads the same in every window.
QString toQt(const std::string& text);
std::string fromQt(const QString& text);
// The bytes of text, but shown's own bytes when text is what toQt made of them: bytes that are
// not text in the locale's encoding survive a field that the user left as it was.
std::string fromQt(const QString& text, const std::string& shown);
