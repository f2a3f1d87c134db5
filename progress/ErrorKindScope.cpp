/*
 * Each scope puts back the kind it displaced, so nested scopes must end innermost first.
 */
#include "progress/ErrorKindScope.h"

#include "progress/ProgressReporter.h"

ErrorKindScope::ErrorKindScope(ProgressReporter& progress, ErrorKind kind)
    : m_progress(progress)
    , m_before(progress.exchangeErrorKind(kind))
{
}

ErrorKindScope::~ErrorKindScope()
{
    m_progress.exchangeErrorKind(m_before);
}
