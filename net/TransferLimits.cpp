/*
 * Keeps one shared set of limits, built on first use.
 */
#include "net/TransferLimits.h"

TransferLimits& TransferLimits::current()
{
    static TransferLimits limits;
    return limits;
}
