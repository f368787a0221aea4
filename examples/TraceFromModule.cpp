// Writes a few trace lines the way a module of the host application does.
// Run with QIM_TRACE=FLPTRACES to see them on standard error.
#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMListValQIMUnicodeString.h"

int main() {
  using Traces = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

  Traces::TraWarning("part count") << 3 << endl;
  Traces::TraError("checksum mismatch") << "expected " << 2.5 << endl;
  Traces::TraDebug("dirty") << static_cast<unsigned char>(1) << endl;

  QIMListValQIMUnicodeString parts;
  parts.Append("wheel");
  parts.Append("axle");
  Traces::TraInfo("parts") << parts;
  return 0;
}
