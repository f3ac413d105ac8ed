/*
 * Throws EAbort, so control never returns to the caller.
 */
#include "platform/exceptions.h"

void Abort() { throw EAbort("Operation aborted"); }
