#include "QIMNullVarError.h"

QIMNullVarError::QIMNullVarError()
    : std::logic_error("use of a null reference (QIMBaseUnknown_var)") {}

QIMNullVarError::~QIMNullVarError() = default;
