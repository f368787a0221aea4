#include "QIMTrace.h"

#include <cstring>

#include "internal/QIMChannelSerials.h"
#include "internal/QIMTraceFacility.h"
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
      channel_{&qimhost::ObtainChannel(name), qimhost::NewSerial(),
               static_cast<int>(OutputNamed(output)), lineLength} {
  _pActivationFlag = &channel_.entry->flag;
  qimhost::CountChannel(1);
}

QIMTrace::~QIMTrace() {
  // The destroying thread's line goes out now; those that other threads
  // left unfinished go out when those threads come across them.
  qimhost::FinishChannelLine(channel_.serial);
  qimhost::ForgetSerial(channel_.serial);
  qimhost::CountChannel(-1);
}

int QIMTrace::TraPut(int level, const char* text) {
  return qimhost::PutPiece(channel_, level, text);
}

int QIMTrace::TraPutLN(int level, const char* text) {
  return qimhost::PutLineEnd(channel_, level, text);
}
