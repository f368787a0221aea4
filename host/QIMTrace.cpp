#include "QIMTrace.h"

#include <cstring>

#include "internal/QIMThreadLevels.h"
#include "internal/QIMTraceChannels.h"
#include "internal/QIMTraceLines.h"

namespace {

qimhost::Output OutputNamed(const char* output) {
  return output != nullptr && std::strcmp(output, "STDOUT") == 0
             ? qimhost::Output::kStandardOutput
             : qimhost::Output::kStandardError;
}

}  // namespace

QIMTrace::QIMTrace(const char* name, char* /*description*/, QIMTraMode /*mode*/,
                   const char* output, int lineLength)
    : _pActivationFlag(nullptr),
      entry_(&qimhost::ObtainChannel(name)),
      serial_(qimhost::NewSerial()),
      output_(static_cast<int>(OutputNamed(output))),
      lineLength_(lineLength) {
  _pActivationFlag = &entry_->flag;
  qimhost::CountChannel(1);
}

QIMTrace::~QIMTrace() {
  qimhost::ForgetSerial(serial_);
  qimhost::CountChannel(-1);
}

int QIMTrace::TraPut(int level, const char* text) {
  if (text == nullptr) return 0;
  return qimhost::PutPiece(*entry_, static_cast<qimhost::Output>(output_),
                           lineLength_, level, text, std::strlen(text));
}

int QIMTrace::TraPut(int level, const char* text, std::size_t length) {
  if (text == nullptr) return 0;
  return qimhost::PutPiece(*entry_, static_cast<qimhost::Output>(output_),
                           lineLength_, level, text, length);
}

int QIMTrace::TraPutLN(int level, const char* text) {
  return qimhost::EndLine(*entry_, static_cast<qimhost::Output>(output_),
                          lineLength_, level, text);
}

const char* QIMTrace::TraGetName() const noexcept {
  return entry_->name.data();
}

void QIMTrace::TraActivate() { qimhost::ActivateChannel(*entry_); }

int QIMTrace::TraGetThreadLevel(int initial) const noexcept {
  return qimhost::ThreadLevel(serial_, initial);
}

void QIMTrace::TraSetThreadLevel(int level) {
  qimhost::SetThreadLevel(serial_, level);
}

int QIMTrace::TraPutAtThreadLevel(int initial, const char* text,
                                  std::size_t length) {
  if (text == nullptr) return 0;
  return qimhost::PutPieceAtThreadLevel(
      *entry_, static_cast<qimhost::Output>(output_), lineLength_, serial_,
      initial, text, length);
}

int QIMTrace::TraEndLineAtThreadLevel(int initial) {
  return qimhost::EndLineAtThreadLevel(*entry_,
                                       static_cast<qimhost::Output>(output_),
                                       lineLength_, serial_, initial);
}

int QIMTrace::TraBeginLine(int initial) {
  return qimhost::BeginLine(*entry_, static_cast<qimhost::Output>(output_),
                            lineLength_, serial_, initial);
}

unsigned char QIMTrace::TraBeginLineAt(int level) {
  return qimhost::BeginLineAt(*entry_, static_cast<qimhost::Output>(output_),
                              lineLength_, serial_, level)
             ? 1
             : 0;
}
