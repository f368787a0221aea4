// A source that declares a host function itself, one that the host contract
// does not offer, and calls it: it compiles against the contract's headers,
// and its object refers to a host symbol outside the contract.
int QIMTraApplySettings(const char* entries, const char* source);

int ApplySettings() { return QIMTraApplySettings("FLPTRACES", nullptr); }
