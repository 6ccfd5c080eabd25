// The library's version, for a host that checks at run time what it was loaded with.
#include "svc99/svc99.h"

extern "C" const char *svc99_version(void) { return SVC99_VERSION_STRING; }
