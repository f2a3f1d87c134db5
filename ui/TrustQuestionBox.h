#pragma once

#include "update/SiteConnection.h"

class MessageBoxes;
class QWidget;

// The engine's trust question answered by the user in a Yes/No box owned by owner: the box shows
// what the server showed (untrustedPeerText) and asks whether this site is to trust it.
TrustQuestion trustQuestionBox(MessageBoxes& boxes, QWidget* owner);
