// A call to a host member that the host contract does not offer, planted
// among the module's sources: compiled against the contract's headers it
// must not compile, and a library built from it against the host's headers
// must be found to import the member.
#include "QIMListValQIMUnicodeString.h"

void AppendToAList(QIMListValQIMUnicodeString& list) { list.Append("planted"); }
