// Writes one trace line of each kind, the way a module of the host
// application does. Run with QIM_TRACE=FLPTRACES to see them on standard
// error, or QIM_TRACE=FLPTRACES=400-500 for warnings and errors only.
#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMListValQIMUnicodeString.h"

int main() {
  using Traces = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

  // The level-setting services: a header with the label, the message, and
  // whatever the caller inserts, at the service's level.
  Traces::TraError("checksum mismatch") << "expected " << 2.5 << endl;
  Traces::TraWarning("part count") << 3 << endl;
  Traces::TraDebug("dirty") << static_cast<unsigned char>(1) << endl;
  Traces::TraInfo("loaded") << "12 parts" << endl;
  Traces::TraVerbose("visiting") << "node " << 7 << endl;
  Traces::TraEntryMessage("rebuild requested") << endl;

  // A header-only line, at the level the stream already has (DEBUG's 300).
  Traces::TraWarning() << "header only" << endl;

  // A free level: only the label follows it; 1000 counts as 300.
  Traces::Trace(1000, "free level") << endl;

  // Function entry and exit lines.
  Traces::TraceEntryExit(1, 100, "BuildTree", "") << endl;
  Traces::TraceEntryExit(0, 100, "BuildTree", "") << endl;
  Traces::TraceEntryExit(0, 100, "CountParts", "12") << endl;

  // A list: its first element ends the header's line, each further one
  // stands on a line of its own.
  QIMListValQIMUnicodeString parts;
  parts.Append("wheel");
  parts.Append("axle");
  parts.Append("frame");
  Traces::TraDebug("parts") << parts;

  if (Traces::IsActive(500)) Traces::TraError("errors are shown") << endl;
  return 0;
}
