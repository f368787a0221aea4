#include "QIMFLPTracesStream.h"

namespace {

// The channel takes a writable description; it never writes to it.
char kDefaultDescription[] = "Product Structure traces";

constexpr int kLineLength = 1024;

// The one test every insertion starts with.
bool IsChannelActive(const QIMTrace& channel) {
  return channel._pActivationFlag != nullptr &&
         channel._pActivationFlag->load(std::memory_order_relaxed) != 0;
}

}  // namespace

QIMFLPTracesStream::QIMFLPTracesStream(int level)
    : QIMTrace("FLPTRACES", kDefaultDescription, QIMTraModeStandard, "STDERR",
               kLineLength),
      _level(level),
      _prefix("FLPTRACES") {}

QIMFLPTracesStream::QIMFLPTracesStream(QIMUnicodeString name,
                                       char* const description, int level)
    : QIMTrace(name.ConvertToChar(), description, QIMTraModeStandard, "STDERR",
               kLineLength),
      _level(level),
      _prefix(name) {}

QIMFLPTracesStream::~QIMFLPTracesStream() = default;

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(const char* text) {
  if (IsChannelActive(*this))
    TraPut(_level.load(std::memory_order_relaxed), text);
  return *this;
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(
    const QIMUnicodeString& text) {
  if (IsChannelActive(*this)) {
    TraPut(_level.load(std::memory_order_relaxed), text.ConvertToChar());
  }
  return *this;
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned char value) {
  if (!IsChannelActive(*this)) return *this;
  const QIMUnicodeString text(value != 0 ? "TRUE" : "FALSE");
  TraPut(_level.load(std::memory_order_relaxed), text.ConvertToChar());
  return *this;
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(int value) {
  if (!IsChannelActive(*this)) return *this;
  QIMUnicodeString text;
  text.BuildFromNum(value, "%d");
  TraPut(_level.load(std::memory_order_relaxed), text.ConvertToChar());
  return *this;
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(double value) {
  if (!IsChannelActive(*this)) return *this;
  QIMUnicodeString text;
  text.BuildFromNum(value, "%g");
  TraPut(_level.load(std::memory_order_relaxed), text.ConvertToChar());
  return *this;
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(
    const QIMListValQIMUnicodeString& list) {
  if (!IsChannelActive(*this)) return *this;
  for (int position = 1; position <= list.Size(); ++position) {
    const int level = _level.load(std::memory_order_relaxed);
    TraPut(level, list[position].ConvertToChar());
    TraPutLN(level, "");
  }
  return *this;
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(
    QIMFLPTracesStream& (*manipulator)(QIMFLPTracesStream&)) {
  if (manipulator == nullptr) return *this;
  return manipulator(*this);
}

void QIMFLPTracesStream::activate() {
  if (_pActivationFlag != nullptr) {
    _pActivationFlag->store(1, std::memory_order_relaxed);
  }
}

int QIMFLPTracesStream::getLevel() {
  return _level.load(std::memory_order_relaxed);
}

void QIMFLPTracesStream::setLevel(int level) {
  if (level >= 1 && level <= 998) {
    _level.store(level, std::memory_order_relaxed);
  }
}

QIMUnicodeString QIMFLPTracesStream::getPrefix() { return _prefix; }

QIMFLPTracesStream& endl(QIMFLPTracesStream& stream) {
  if (IsChannelActive(stream)) stream.TraPutLN(stream.getLevel(), "");
  return stream;
}
