// Writes one trace line of each kind, the way a module of the host
// application does, then narrows and widens the channel's level range while
// running, the way a host program does on an operator's request. Run with
// QIM_TRACE=FLPTRACES to see them on standard error, or
// QIM_TRACE=FLPTRACES=400-500 for warnings and errors only.
//
// With `--loop SECONDS` it writes instead, once a second for that long, one
// line at each of the levels ERROR, WARNING, DEBUG and VERBOSE: a program
// that runs on, whose traces a settings file (QIM_TRACE_CONFIG) switches on
// and off while it runs.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "QIMBRExtraParameters.h"
#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMIAdpEnvironment.h"
#include "QIMILumParm.h"
#include "QIMIType_var.h"
#include "QIMListValQIMILumParm_var.h"
#include "QIMListValQIMUnicodeString.h"
#include "QIMTraApplySettings.h"

namespace {

// Small knowledge objects of the kind the host application hands modules.
class Parameter : public QIMILumParm {
 public:
  Parameter(std::string label, std::string value)
      : label_(std::move(label)), value_(std::move(value)) {}
  QIMUnicodeString GetLabelText() override { return label_.c_str(); }
  QIMUnicodeString GetValueText() override { return value_.c_str(); }

 private:
  std::string label_;
  std::string value_;
};

class Environment : public QIMIAdpEnvironment {
 public:
  int GetEnvironmentText(QIMUnicodeString& text) override {
    text = "plant 2, configuration 4";
    return 0;
  }
};

class PartType : public QIMIType {
 public:
  QIMUnicodeString GetTypeText() override { return "Assembly"; }
};

using Traces = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

int Loop(int seconds) {
  for (int second = 1; second <= seconds; ++second) {
    Traces::TraError("loop") << "second " << second << endl;
    Traces::TraWarning("loop") << "second " << second << endl;
    Traces::TraDebug("loop") << "second " << second << endl;
    Traces::TraVerbose("loop") << "second " << second << endl;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--loop") == 0) {
    return Loop(std::atoi(argv[2]));
  }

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

  // A free level: only the label follows it; 1000 counts as 300, and a
  // level between the named ones has no label.
  Traces::Trace(1000, "free level") << endl;
  Traces::Trace(150, "between levels") << endl;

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

  // Knowledge objects rendered as one-line text.
  QIMBRExtraParameters rule("BR-17", "check mass", "OP-3");
  rule.AttributesValues().Append(new Parameter("mass", "12.5 kg"));
  rule.AttributesValues().Append(new Parameter("material", "steel"));
  Traces::TraDebug("rule") << Traces::BrParamatersToString(&rule) << endl;
  QIMListValQIMILumParm_var none;
  Traces::TraDebug("attributes")
      << Traces::QIMLumParmListToString(rule.AttributesValues()) << " "
      << Traces::QIMLumParmListToString(none) << endl;
  Environment environment;
  Traces::TraDebug("environment")
      << Traces::QIMIAdpEnvironmentToString(&environment) << endl;
  Traces::TraDebug("type") << Traces::QIMITypeToString(
                                  QIMIType_var(new PartType))
                           << " " << Traces::QIMITypeToString(QIMIType_var())
                           << endl;

  if (Traces::IsActive(500)) Traces::TraError("errors are shown") << endl;

  // Settings changed while running: warnings and errors only, then every
  // level from VERBOSE to DEBUG. Each change holds from the next line on.
  QIMTraApplySettings("FLPTRACES=400-500", "demo");
  Traces::TraDebug("narrowed") << "hidden" << endl;
  Traces::TraWarning("narrowed") << "shown" << endl;
  QIMTraApplySettings("FLPTRACES=200-300", "demo");
  Traces::TraWarning("widened") << "hidden" << endl;
  Traces::TraDebug("widened") << "shown" << endl;
  return 0;
}
