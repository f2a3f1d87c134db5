/*
 * Gives the abstract interface's virtual destructor its one out-of-line definition.
 */
#include "ui/MessageBoxes.h"

MessageBoxes::~MessageBoxes() = default;
