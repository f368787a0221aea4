#include "QIMFLPTracesStream.h"

#include "internal/QIMFLPValueText.h"

namespace {

// The channel takes a writable description; it never writes to it.
char kDefaultDescription[] = "Product Structure traces";

constexpr int kLineLength = 1024;

// The one test every insertion starts with.
bool IsChannelActive(const QIMTrace& channel) {
  return channel._pActivationFlag != nullptr &&
         channel._pActivationFlag->load(std::memory_order_relaxed) != 0;
}

// The work of the insertions that build a text, for an active stream. Kept
// out of line, and reached by a tail call, so that an insertion into an
// inactive stream is the test and a return, with no stack frame set up for
// a string it will not build.
[[gnu::noinline]] QIMFLPTracesStream& PutBoolean(QIMFLPTracesStream& stream,
                                                 int level,
                                                 unsigned char value) {
  const QIMUnicodeString text(value != 0 ? "TRUE" : "FALSE");
  stream.TraPut(level, text.ConvertToChar());
  return stream;
}

template <typename Number>
[[gnu::noinline]] QIMFLPTracesStream& PutNumber(QIMFLPTracesStream& stream,
                                                int level, Number value,
                                                const char* format) {
  QIMUnicodeString text;
  text.BuildFromNum(value, format);
  stream.TraPut(level, text.ConvertToChar());
  return stream;
}

// The insertions added for the integer types, addresses and std::string
// all hand their text over here, at the stream's level.
QIMFLPTracesStream& PutText(QIMFLPTracesStream& stream, const char* text) {
  stream.TraPut(stream.getLevel(), text);
  return stream;
}

template <typename Integer>
[[gnu::noinline]] QIMFLPTracesStream& PutDecimal(QIMFLPTracesStream& stream,
                                                 Integer value) {
  return PutText(stream, qimflp::DecimalText(value).text);
}

[[gnu::noinline]] QIMFLPTracesStream& PutAddress(QIMFLPTracesStream& stream,
                                                 const void* address) {
  return PutText(stream, qimflp::AddressText(address).text);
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
  return PutBoolean(*this, _level.load(std::memory_order_relaxed), value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(int value) {
  if (!IsChannelActive(*this)) return *this;
  return PutNumber(*this, _level.load(std::memory_order_relaxed), value, "%d");
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(double value) {
  if (!IsChannelActive(*this)) return *this;
  return PutNumber(*this, _level.load(std::memory_order_relaxed), value, "%g");
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(long value) {
  if (!IsChannelActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(long long value) {
  if (!IsChannelActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned value) {
  if (!IsChannelActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned long value) {
  if (!IsChannelActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned long long value) {
  if (!IsChannelActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(const void* address) {
  if (!IsChannelActive(*this)) return *this;
  return PutAddress(*this, address);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(const std::string& text) {
  if (!IsChannelActive(*this)) return *this;
  return PutText(*this, text.c_str());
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
