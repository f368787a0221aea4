#include "QIMTrace.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "internal/QIMChannelObject.h"
#include "internal/QIMChannelSerials.h"
#include "internal/QIMTraceFacility.h"
#include "internal/QIMTraceLines.h"

namespace {

qimhost::Output OutputNamed(const char* output) {
  return output != nullptr && std::strcmp(output, "STDOUT") == 0
             ? qimhost::Output::kStandardOutput
             : qimhost::Output::kStandardError;
}

// The facility's record of a channel object, in the room that QIMTrace
// leaves for it; built there by the constructor and never destroyed, as it
// owns nothing.
qimhost::ChannelObject& ChannelIn(unsigned char* room) noexcept {
  return *std::launder(reinterpret_cast<qimhost::ChannelObject*>(room));
}

}  // namespace

QIMTrace::QIMTrace(const char* name, char* /*description*/, QIMTraMode /*mode*/,
                   const char* output, int lineLength)
    : _pActivationFlag(nullptr), channel_() {
  static_assert(sizeof(qimhost::ChannelObject) <= sizeof channel_ &&
                    alignof(qimhost::ChannelObject) <= alignof(QIMTrace),
                "the channel object's record fits the room QIMTrace has");
  static_assert(std::is_trivially_destructible_v<qimhost::ChannelObject>);
  qimhost::ChannelEntry& entry = qimhost::ObtainChannel(name);
  ::new (static_cast<void*>(channel_))
      qimhost::ChannelObject{&entry, qimhost::NewSerial(),
                             static_cast<int>(OutputNamed(output)), lineLength};
  _pActivationFlag = &entry.flag;
  qimhost::CountChannel(1);
}

QIMTrace::~QIMTrace() {
  // The destroying thread's line goes out now; those that other threads
  // left unfinished go out when those threads come across them.
  const std::uint64_t serial = ChannelIn(channel_).serial;
  qimhost::FinishChannelLine(serial);
  qimhost::ForgetSerial(serial);
  qimhost::CountChannel(-1);
}

int QIMTrace::TraPut(int level, const char* text) {
  return qimhost::PutPiece(ChannelIn(channel_), level, text);
}

int QIMTrace::TraPutLN(int level, const char* text) {
  return qimhost::PutLineEnd(ChannelIn(channel_), level, text);
}
