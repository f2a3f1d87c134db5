#pragma once

// The setting "Check the sites when the window opens": off unless the user ticked it, kept in
// the windows' settings file beside their sizes (ui/WindowSizes.h), never in the site list.
bool checkSitesAtOpen();
void setCheckSitesAtOpen(bool on);
