#pragma once

#include <QString>
#include <string>

// The engine's texts are bytes in the locale's encoding; widgets take QString. These are the one
// crossing point, so a name with non-ASCII bytes reads the same in every window.
QString toQt(const std::string& text);
std::string fromQt(const QString& text);
