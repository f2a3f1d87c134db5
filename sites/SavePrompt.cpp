/*
 * Anchors the class's virtual destructor, the one virtual defined here, in a single object file.
 */
#include "sites/SavePrompt.h"

SavePrompt::~SavePrompt() = default;
