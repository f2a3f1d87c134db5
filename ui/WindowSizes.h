#pragma once

#include <QString>

class QWidget;

// The windows' sizes across starts, in a settings file of their own (windows.ini) in the
// program's configuration folder beside the site list's usual place, never in the site list.
// Without a home folder nothing is remembered.

// Gives window the size it had when it last closed, if one is stored, and stores its size each
// time it is hidden. key names the window in the file. Call once the window's own default size
// and minimum are set.
void rememberSize(QWidget& window, const QString& key);

// The settings file, read again at each use (a test points XDG_CONFIG_HOME elsewhere first);
// empty without a home folder.
QString windowSettingsPath();
