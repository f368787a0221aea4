#include "QIMFLPTracesStream.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "QIMFLPFlag.h"
#include "internal/QIMFLPStreamInternals.h"
#include "internal/QIMFLPThreadLines.h"
#include "internal/QIMFLPValueText.h"

namespace {

using Internals = QIMFLPStreamInternals;

// The channel takes a writable description; it never writes to it.
char kDefaultDescription[] = "Product Structure traces";

constexpr int kLineLength = 1024;

// The writable copies of the descriptions given as constant text, each
// before the one made earlier. No container of the standard library: its
// members, built here, would be exported with the default visibility of
// their namespace.
struct DescriptionCopy {
  std::unique_ptr<DescriptionCopy> next;
  std::unique_ptr<char[]> text;
};

using qimflp::Insertion;

// The work of the insertions that build a text, once qimflp::QuickInsertion
// has let them through. Kept out of line, and reached by a tail call, so
// that an insertion with nothing to do is the test and a return, with no
// stack frame set up for a string it will not build.
[[gnu::noinline]] QIMFLPTracesStream& PutBoolean(QIMFLPTracesStream& stream,
                                                 Insertion quick,
                                                 unsigned char value) {
  qimflp::PutQuick(stream, quick, value != 0 ? "TRUE" : "FALSE");
  return stream;
}

template <typename Number>
[[gnu::noinline]] QIMFLPTracesStream& PutNumber(QIMFLPTracesStream& stream,
                                                Insertion quick, Number value,
                                                const char* format) {
  // The text is built only for a piece that is taken.
  if (quick.state == nullptr) {
    quick = qimflp::InsertionInto(stream);
    if (!quick.takes) return stream;
  }
  QIMUnicodeString text;
  text.BuildFromNum(value, format);
  qimflp::PutIn(stream, quick.state, text.ConvertToChar());
  return stream;
}

// Whether a piece that QuickInsertion let through is taken, asked of
// InsertionInto when QuickInsertion could not tell: before its text is
// built.
bool Takes(const QIMFLPTracesStream& stream, const Insertion& quick) {
  return quick.state != nullptr || qimflp::InsertionInto(stream).takes;
}

template <typename Integer>
[[gnu::noinline]] QIMFLPTracesStream& PutDecimal(QIMFLPTracesStream& stream,
                                                 Insertion quick,
                                                 Integer value) {
  if (!Takes(stream, quick)) return stream;
  qimflp::PutQuick(stream, quick, qimflp::DecimalText(value).text);
  return stream;
}

[[gnu::noinline]] QIMFLPTracesStream& PutAddress(QIMFLPTracesStream& stream,
                                                 Insertion quick,
                                                 const void* address) {
  if (!Takes(stream, quick)) return stream;
  qimflp::PutQuick(stream, quick, qimflp::AddressText(address).text);
  return stream;
}

[[gnu::noinline]] QIMFLPTracesStream& PutDeferred(
    QIMFLPTracesStream& stream, Insertion quick,
    const QIMFLPTracesStream::DeferredPiece& piece) {
  // The text is made only for a piece that is taken.
  if (quick.state == nullptr && !qimflp::InsertionInto(stream).takes) {
    return stream;
  }
  std::string text;
  piece.write(piece.value, text);
  // Looked up again: a caller's formatting may trace, and so open and end
  // lines of its own.
  qimflp::Put(stream, text.c_str());
  return stream;
}

// A text the stream writes as it is; a null text writes nothing.
QIMFLPTracesStream& PutText(QIMFLPTracesStream& stream, const char* text) {
  if (text != nullptr) qimflp::Put(stream, text);
  return stream;
}

}  // namespace

QIMFLPTracesStream::QIMFLPTracesStream(int level)
    : QIMTrace("FLPTRACES", kDefaultDescription, QIMTraMode(0), "STDERR",
               kLineLength),
      _level(level),
      _serial(qimflp::NewStreamSerial()),
      _prefix("FLPTRACES") {
  // The default stream, which the services write to and so take lines
  // inside others; a process that loads the module and never traces has
  // one channel, no more.
  qimflp::AddStream(*this, true);
}

QIMFLPTracesStream::QIMFLPTracesStream(QIMUnicodeString name,
                                       char* const description, int level)
    : QIMTrace(name.ConvertToChar(), description, QIMTraMode(0), "STDERR",
               kLineLength),
      _level(level),
      _serial(qimflp::NewStreamSerial()),
      _prefix(name) {
  qimflp::AddStream(*this, false);
}

// One copy for each text, so that a stream built again and again with the
// same description takes no more room. A copy is found by its text: one
// that a channel wrote to is not handed out again.
char* QIMFLPTracesStream::WritableDescription(const char* description) {
  if (description == nullptr) return nullptr;
  static std::mutex lock;
  static std::unique_ptr<DescriptionCopy> copies;
  const std::lock_guard<std::mutex> hold(lock);
  for (DescriptionCopy* copy = copies.get(); copy != nullptr;
       copy = copy->next.get()) {
    if (std::strcmp(copy->text.get(), description) == 0) {
      return copy->text.get();
    }
  }
  const std::size_t size = std::strlen(description) + 1;
  auto added = std::make_unique<DescriptionCopy>();
  added->text = std::make_unique<char[]>(size);
  std::memcpy(added->text.get(), description, size);
  added->next = std::move(copies);
  copies = std::move(added);
  return copies->text.get();
}

QIMFLPTracesStream::~QIMFLPTracesStream() { qimflp::ForgetStream(*this); }

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(const char* text) {
  return PutText(*this, text);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(
    const QIMUnicodeString& text) {
  return PutText(*this, text.ConvertToChar());
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned char value) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutBoolean(*this, quick, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(int value) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutNumber(*this, quick, value, "%d");
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(double value) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutNumber(*this, quick, value, "%g");
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(long value) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutDecimal(*this, quick, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(long long value) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutDecimal(*this, quick, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned value) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutDecimal(*this, quick, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned long value) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutDecimal(*this, quick, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(unsigned long long value) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutDecimal(*this, quick, value);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(const void* address) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutAddress(*this, quick, address);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(const std::string& text) {
  return PutText(*this, text.c_str());
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(
    const QIMListValQIMUnicodeString& list) {
  // The channel is looked at once, for every line that the list begins.
  // It begins none while the channel is off.
  const qimflp::StreamState* const open =
      qimflp::FindState(QIMFLPStreamInternals::Serial(*this));
  if (open != nullptr && open->open != 0 ? open->lastHidden
                                         : !Internals::IsActive(*this)) {
    return *this;
  }
  for (int position = 1; position <= list.Size(); ++position) {
    qimflp::StreamState& state = qimflp::ObtainState(*this);
    if (state.open == 0) qimflp::BeginLine(*this, state, true, nullptr);
    qimflp::Put(*this, list[position].ConvertToChar());
    qimflp::EndLine(*this);
  }
  return *this;
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(
    QIMFLPTracesStream& (*manipulator)(QIMFLPTracesStream&)) {
  if (manipulator == nullptr) return *this;
  return manipulator(*this);
}

QIMFLPTracesStream& QIMFLPTracesStream::operator<<(const DeferredPiece& piece) {
  const Insertion quick = qimflp::QuickInsertion(*this);
  if (!quick.takes) return *this;
  return PutDeferred(*this, quick, piece);
}

void QIMFLPTracesStream::activate() {
  if (_pActivationFlag != nullptr) qimflp::WriteFlag(_pActivationFlag, 1);
}

int QIMFLPTracesStream::getLevel() { return qimflp::Level(*this); }

void QIMFLPTracesStream::setLevel(int level) {
  if (level >= 1 && level <= 998) {
    qimflp::SetLevel(qimflp::ObtainState(*this), level);
  }
}

QIMUnicodeString QIMFLPTracesStream::getPrefix() { return _prefix; }

QIMFLPTracesStream& endl(QIMFLPTracesStream& stream) {
  return qimflp::EndLine(stream);
}
