#include "QIMFLPTraceScope.h"

#include <utility>

#include "QIMFLPTracesServices.h"
#include "internal/QIMFLPThreadLines.h"
#include "internal/QIMFLPValueText.h"

namespace {

using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

// The stream the services write to, which the scope's lines go to.
struct DefaultStream : QIMFLPTracesServices {
  static QIMFLPTracesStream& Stream() { return *_pStream; }
};

// Sets `result` to the text that the stream's insertion of a number of
// this kind writes.
template <typename Number>
void SetNumberText(QIMString& result, Number value, const char* format) {
  QIMUnicodeString text;
  text.BuildFromNum(value, format);
  result = text.ConvertToChar();
}

// Writes an entry or exit line at `level`, the calling thread's level put
// back after it.
void WriteAtScopeLevel(unsigned char isEntry, int level,
                       const QIMUnicodeString& function,
                       const QIMString& result) {
  QIMFLPTracesStream& stream = DefaultStream::Stream();
  qimflp::StreamState& state = qimflp::ObtainState(stream);
  const int threadLevel = state.level;
  state.level = level;
  try {
    Services::TraceEntryExit(isEntry, level, function, result) << endl;
  } catch (...) {
    state.level = threadLevel;
    throw;
  }
  state.level = threadLevel;
}

}  // namespace

QIMFLPTraceScope::QIMFLPTraceScope(QIMUnicodeString function, int level)
    : _function(std::move(function)), _level(level), _shown(false), _open(0) {
  // A scope whose level is not shown builds no header for nothing.
  if (Services::IsActive() == 0 || Services::IsActive(_level) == 0) return;
  _open = qimflp::OpenLines(DefaultStream::Stream());
  _shown = true;
  WriteAtScopeLevel(1, _level, _function, QIMString());
}

QIMFLPTraceScope::~QIMFLPTraceScope() {
  if (!_shown) return;
  // An exception leaving a destructor while the stack unwinds ends the
  // program: losing the exit line is the lesser harm.
  try {
    qimflp::EndLinesAbove(DefaultStream::Stream(), _open);
    WriteAtScopeLevel(0, _level, _function, _result);
  } catch (...) {  // NOLINT(bugprone-empty-catch)
  }
}

void QIMFLPTraceScope::setResult(const char* text) { _result = text; }

void QIMFLPTraceScope::setResult(const QIMString& text) {
  _result = static_cast<const char*>(text);
}

void QIMFLPTraceScope::setResult(const QIMUnicodeString& text) {
  _result = text.ConvertToChar();
}

void QIMFLPTraceScope::setResult(const std::string& text) {
  _result = text.c_str();
}

void QIMFLPTraceScope::setResult(unsigned char value) {
  _result = value != 0 ? "TRUE" : "FALSE";
}

void QIMFLPTraceScope::setResult(int value) {
  SetNumberText(_result, value, "%d");
}

void QIMFLPTraceScope::setResult(double value) {
  SetNumberText(_result, value, "%g");
}

void QIMFLPTraceScope::setResult(long value) {
  _result = qimflp::DecimalText(value).text;
}

void QIMFLPTraceScope::setResult(long long value) {
  _result = qimflp::DecimalText(value).text;
}

void QIMFLPTraceScope::setResult(unsigned value) {
  _result = qimflp::DecimalText(value).text;
}

void QIMFLPTraceScope::setResult(unsigned long value) {
  _result = qimflp::DecimalText(value).text;
}

void QIMFLPTraceScope::setResult(unsigned long long value) {
  _result = qimflp::DecimalText(value).text;
}

void QIMFLPTraceScope::setResult(const void* address) {
  _result = qimflp::AddressText(address).text;
}
