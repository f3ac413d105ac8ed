/*
 * Raises EAbort with one fixed message on behalf of its callers.
 */
#include "platform/base/exceptions.h"

void Abort() { throw EAbort("Operation aborted"); }
