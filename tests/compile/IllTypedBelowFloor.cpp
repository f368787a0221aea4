// Must not compile: a line below the floor leaves the build, but the
// compiler still checks it, and a value the stream does not take is an
// error there as anywhere.
#define QIMFLP_TRACE_MIN_LEVEL 350
#include "QIMFLPTraceMacros.h"

struct NotTraceable {};

void BelowTheFloor() { QIMFLP_DEBUG("m") << NotTraceable{} << endl; }
