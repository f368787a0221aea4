// The interface's destructor fixes its vtable and type information here.
#include "QIMIAdpEnvironment.h"

QIMIAdpEnvironment::~QIMIAdpEnvironment() = default;
