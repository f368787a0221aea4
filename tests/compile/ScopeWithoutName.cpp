// Must not compile: a scope macro needs the name of the scope it declares.
#include "QIMFLPTraceMacros.h"

void WriteIt() { QIMFLP_TRACE_SCOPE("WriteIt"); }
