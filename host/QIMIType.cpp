// The interface's destructor fixes its vtable and type information here.
#include "QIMIType.h"

QIMIType::~QIMIType() = default;
