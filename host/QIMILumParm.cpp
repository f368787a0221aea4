// The interface's destructor fixes its vtable and type information here.
#include "QIMILumParm.h"

QIMILumParm::~QIMILumParm() = default;
