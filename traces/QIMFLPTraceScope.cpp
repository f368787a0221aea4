#include "QIMFLPTraceScope.h"

#include <utility>

#include "QIMFLPTracesServices.h"
#include "internal/QIMFLPValueText.h"

namespace {

using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

// Sets `result` to the text that the stream's insertion of a number of
// this kind writes.
template <typename Number>
void SetNumberText(QIMString& result, Number value, const char* format) {
  QIMUnicodeString text;
  text.BuildFromNum(value, format);
  result = text.ConvertToChar();
}

}  // namespace

QIMFLPTraceScope::QIMFLPTraceScope(QIMUnicodeString function, int level)
    : _function(std::move(function)), _level(level) {
  // An inactive channel would drop the line: skip building its header.
  if (Services::IsActive() != 0) {
    Services::TraceEntryExit(1, _level, _function, QIMString()) << endl;
  }
}

QIMFLPTraceScope::~QIMFLPTraceScope() {
  // An exception leaving a destructor while the stack unwinds ends the
  // program: losing the exit line is the lesser harm.
  try {
    if (Services::IsActive() != 0) {
      Services::TraceEntryExit(0, _level, _function, _result) << endl;
    }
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
