/*
 * Defines the virtual destructor out of line, in one translation unit.
 */
#include "upload/PoolPhase.h"

PoolPhase::~PoolPhase() = default;
