#pragma once

#include <QIcon>

// The program's icon (16 x 16 and 32 x 32), the window icon of every window.
QIcon appIcon();
