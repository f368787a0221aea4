#include "QIMFLPTracesStream.h"

#include "internal/QIMFLPStreamInternals.h"
#include "internal/QIMFLPValueText.h"

namespace {

using Internals = QIMFLPStreamInternals;

// The channel takes a writable description; it never writes to it.
char kDefaultDescription[] = "Product Structure traces";

constexpr int kLineLength = 1024;

// The work of the insertions that build a text, for an active stream. Kept
// out of line, and reached by a tail call, so that an insertion into an
// inactive stream is the test and a return, with no stack frame set up for
// a string it will not build.
[[gnu::noinline]] QIMFLPTracesStream& PutBoolean(QIMFLPTracesStream& stream,
                                                 unsigned char value) {
  if (value != 0) {
    Internals::Put(stream, "TRUE", 4);
  } else {
    Internals::Put(stream, "FALSE", 5);
  }
  return stream;
}

template <typename Number>
[[gnu::noinline]] QIMFLPTracesStream& PutNumber(QIMFLPTracesStream& stream,
                                                Number value,
                                                const char* format) {
  QIMUnicodeString text;
  text.BuildFromNum(value, format);
  // "%d" and "%g" print no NUL: the text's size is its length.
  Internals::Put(stream, text.ConvertToChar(), text.size());
  return stream;
}

// The line end of an active stream, apart as the insertions' work is.
[[gnu::noinline]] QIMFLPTracesStream& EndLine(QIMFLPTracesStream& stream) {
  Internals::EndLine(stream);
  return stream;
}

// The insertions added for the integer types, addresses and std::string
// all hand their text over here, at the stream's level.
QIMFLPTracesStream& PutText(QIMFLPTracesStream& stream, const char* text) {
  Internals::PutText(stream, text);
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
  if (Internals::IsActive(*this)) Internals::PutText(*this, text);
  return *this;
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(
    const QIMUnicodeString& text) {
  if (Internals::IsActive(*this)) {
    Internals::PutText(*this, text.ConvertToChar());
  }
  return *this;
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned char value) {
  if (!Internals::IsActive(*this)) return *this;
  return PutBoolean(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(int value) {
  if (!Internals::IsActive(*this)) return *this;
  return PutNumber(*this, value, "%d");
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(double value) {
  if (!Internals::IsActive(*this)) return *this;
  return PutNumber(*this, value, "%g");
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(long value) {
  if (!Internals::IsActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(long long value) {
  if (!Internals::IsActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned value) {
  if (!Internals::IsActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned long value) {
  if (!Internals::IsActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned long long value) {
  if (!Internals::IsActive(*this)) return *this;
  return PutDecimal(*this, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(const void* address) {
  if (!Internals::IsActive(*this)) return *this;
  return PutAddress(*this, address);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(const std::string& text) {
  if (!Internals::IsActive(*this)) return *this;
  return PutText(*this, text.c_str());
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(
    const QIMListValQIMUnicodeString& list) {
  if (!Internals::IsActive(*this)) return *this;
  // The thread's level cannot change while this thread runs the loop.
  const int level = Internals::Level(*this);
  for (int position = 1; position <= list.Size(); ++position) {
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
  // Through the host, so that a line already started keeps its settings.
  if (_pActivationFlag != nullptr) TraActivate();
}

int QIMFLPTracesStream::getLevel() { return Internals::Level(*this); }

void QIMFLPTracesStream::setLevel(int level) {
  if (level >= 1 && level <= 998) TraSetThreadLevel(level);
}

QIMUnicodeString QIMFLPTracesStream::getPrefix() { return _prefix; }

QIMFLPTracesStream& endl(QIMFLPTracesStream& stream) {
  if (!Internals::IsActive(stream)) return stream;
  return EndLine(stream);
}
