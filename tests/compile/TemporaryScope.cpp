// Must not compile with warnings as errors: a scope built as a temporary
// writes its exit line at once, and the compilers warn of it.
#include "QIMFLPTraceScope.h"

void WriteIt() { QIMFLPTraceScope("WriteIt"); }
