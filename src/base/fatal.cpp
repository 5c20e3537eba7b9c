/*
 * Both overloads throw, so destructors run while the stack unwinds.
 */
#include "base/fatal.h"

namespace zarvo {

void fatal() { throw FatalError(); }

void fatal(const char* message) { throw FatalError(message); }

}  // namespace zarvo
