// Must not compile, as C++14: the headers need C++17 and say so first.
#include "QIMFLPTraceMacros.h"

void WriteIt() { QIMFLP_WARNING("m") << 1; }
