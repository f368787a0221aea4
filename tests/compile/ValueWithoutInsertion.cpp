// Must not compile: no insertion takes the value, and the macro says so in
// one static assertion that names its type and what to declare.
#include "QIMFLPTraceMacros.h"

struct NotTraceable {};

void WriteIt() { QIMFLP_WARNING("m") << 1 << NotTraceable{}; }
