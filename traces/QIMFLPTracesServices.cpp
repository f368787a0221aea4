#include "QIMFLPTracesServices.h"

#include "QIMTime.h"
#include "QIMTraControle.h"
#include "internal/QIMFLPStreamInternals.h"

namespace {

using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;
using Internals = QIMFLPStreamInternals;

// The module's one static object with a constructor: built at load,
// destroyed at unload.
QIMFLPTracesStream gDefaultStream(300);

constexpr int kError = 500;
constexpr int kWarning = 400;
constexpr int kDebug = 300;
constexpr int kVerbose = 200;

// The level whose label a free-level line carries.
int LabelLevel(int level) { return level < 0 || level > 999 ? kDebug : level; }

// Built in place: one string rather than a copy of a first one.
QIMUnicodeString MessageTail(const QIMUnicodeString& message) {
  QIMUnicodeString tail(" - ");
  // As message == "" compares, without the call.
  if (message.ConvertToChar()[0] == '\0') return tail;
  tail += message;
  tail += QIMUnicodeString(" - ");
  return tail;
}

// Pieces 2, 4 and 6 of a header. Built before its first piece goes out, so
// that the clock is read once and nothing is computed between the pieces.
// The prefix is the stream's own text, which no one changes: it needs no
// copy.
struct Header {
  QIMString label;
  QIMUnicodeString time;
  const char* prefix;
};

Header BuildHeader(QIMFLPTracesStream& stream, int labelLevel) {
  return Header{Services::GetTraceLevelAsString(labelLevel),
                Services::GetTimeAsString(), Internals::PrefixText(stream)};
}

// One piece, as an insertion writes it, at the level the thread writes at:
// the services read that level once per line, as nothing of this thread
// can change it between the pieces.
class Pieces {
 public:
  Pieces(QIMFLPTracesStream& stream, int level)
      : stream_(stream), level_(level) {}

  // A literal piece, whose length is known without counting.
  template <std::size_t kSize>
  Pieces& operator<<(const char (&literal)[kSize]) {
    return put(literal, kSize - 1);
  }
  Pieces& operator<<(const QIMUnicodeString& text) {
    return put(text.ConvertToChar());
  }
  // A narrow string holds no NUL but the one at its end: its size is its
  // length.
  Pieces& operator<<(const QIMString& text) {
    return put(static_cast<const char*>(text), text.size());
  }
  Pieces& put(const char* text) {
    if (Internals::IsActive(stream_)) stream_.TraPut(level_, text);
    return *this;
  }
  // `text[length]` is the only NUL of the text.
  Pieces& put(const char* text, std::size_t length) {
    if (Internals::IsActive(stream_)) stream_.TraPut(level_, text, length);
    return *this;
  }
  QIMFLPTracesStream& stream() const { return stream_; }

 private:
  QIMFLPTracesStream& stream_;
  int level_;
};

// Each piece is an insertion of its own.
Pieces& PutHeader(Pieces& pieces, const Header& header) {
  pieces << "[";
  // The time text is the clock's: it holds no NUL but its end.
  pieces.put(header.prefix) << "] - ";
  pieces.put(header.time.ConvertToChar(), header.time.size()) << " - ";
  return pieces << header.label;
}

// A header followed by the message tail, for every service but
// TraceEntryExit, at `level`.
QIMFLPTracesStream& WriteLine(QIMFLPTracesStream& stream, int level,
                              int labelLevel, const QIMUnicodeString& message) {
  const QIMUnicodeString tail = MessageTail(message);
  const Header header = BuildHeader(stream, labelLevel);
  Pieces pieces(stream, level);
  return (PutHeader(pieces, header) << tail).stream();
}

// A line of a level-setting service. Setting the level, starting the line
// and asking whether the level is shown are one call: the answer is that of
// IsActive(level) for the settings the line keeps to its end, so that a
// change meanwhile cannot show part of a line found hidden. While the
// channel is off it is no: nothing the service built could reach the
// channel.
QIMFLPTracesStream& WriteAtLevel(QIMFLPTracesStream* stream, int level,
                                 const QIMUnicodeString& message) {
  if (stream != nullptr && Internals::BeginLineAt(*stream, level)) {
    WriteLine(*stream, level, level, message);
  }
  // The module never leaves _pStream null.
  return *stream;  // NOLINT(clang-analyzer-core.uninitialized.UndefReturn)
}

// A line of a service that writes at the thread's level.
QIMFLPTracesStream& WriteAtThreadLevel(QIMFLPTracesStream& stream,
                                       int labelLevel,
                                       const QIMUnicodeString& message) {
  return WriteLine(stream, Internals::BeginLine(stream), labelLevel, message);
}

}  // namespace

// Constant-initialised: the pointer designates the default stream's storage
// before any constructor of the module has run.
template <class T>
QIMFLPTracesStream* QIMFLPAbstractTracesServices<T>::_pStream = &gDefaultStream;

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraError(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kError, message);
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraWarning(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kWarning, message);
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraVerbose(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kVerbose, message);
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraDebug(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kDebug, message);
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraInfo(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kDebug, message);
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraEntryMessage(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kDebug, message);
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraError() {
  return WriteAtThreadLevel(*_pStream, kError, QIMUnicodeString());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraWarning() {
  return WriteAtThreadLevel(*_pStream, kWarning, QIMUnicodeString());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraDebug() {
  return WriteAtThreadLevel(*_pStream, kDebug, QIMUnicodeString());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraInfo() {
  return WriteAtThreadLevel(*_pStream, kDebug, QIMUnicodeString());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::Trace(
    int level, QIMUnicodeString message) {
  return WriteAtThreadLevel(*_pStream, LabelLevel(level), message);
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraceEntryExit(
    unsigned char isEntry, int level, QIMUnicodeString function,
    QIMString returned) {
  QIMFLPTracesStream& stream = *_pStream;
  const int labelLevel = LabelLevel(level);
  if (isEntry == 0 && returned != "") {
    const QIMString returnedPiece = returned + "] ";
    const Header header = BuildHeader(stream, labelLevel);
    Pieces pieces(stream, Internals::BeginLine(stream));
    return (PutHeader(pieces, header)
            << " <<< " << function << " returns [" << returnedPiece)
        .stream();
  }
  const QIMUnicodeString arrow =
      (isEntry != 0 ? " >>> " : " <<< ") + function + " ";
  const Header header = BuildHeader(stream, labelLevel);
  Pieces pieces(stream, Internals::BeginLine(stream));
  return (PutHeader(pieces, header) << arrow).stream();
}

template <class T>
unsigned char QIMFLPAbstractTracesServices<T>::IsActive(int level) {
  if (_pStream == nullptr) return 0;
  // Built anew for each call, so that a change of the channel's range is
  // seen at once; from the prefix's text, uncopied.
  const QIMTraControle control(Internals::ChannelName(*_pStream));
  return level <= control.TraGetLevelMax() && level >= control.TraGetLevelMin()
             ? 1
             : 0;
}

template <class T>
unsigned char QIMFLPAbstractTracesServices<T>::IsActive() {
  if (_pStream == nullptr || _pStream->_pActivationFlag == nullptr) return 0;
  // Any non-zero flag is active; its low byte alone would read 256 as 0.
  return _pStream->_pActivationFlag->load(std::memory_order_relaxed) != 0 ? 1
                                                                          : 0;
}

template <class T>
QIMString QIMFLPAbstractTracesServices<T>::GetTraceLevelAsString(int level) {
  QIMString label;
  switch (level) {
    case 100:
      label = "INFO";
      break;
    case kVerbose:
      label = "VERBOSE";
      break;
    case kDebug:
      label = "DEBUG";
      break;
    case kWarning:
      label = "WARNING";
      break;
    case kError:
      label = "ERROR";
      break;
    default:
      break;
  }
  return label;
}

template <class T>
QIMUnicodeString QIMFLPAbstractTracesServices<T>::GetTimeAsString() {
  const QIMTime now;
  return now.ConvertToString(QIMUnicodeString("%y-%m-%d %H:%M:%S"), 0);
}

template <class T>
QIMFLPAbstractTracesServices<T>& QIMFLPAbstractTracesServices<T>::operator=(
    const QIMFLPAbstractTracesServices& /*other*/) {
  return *this;
}

template <class T>
QIMFLPAbstractTracesServices<T>& QIMFLPAbstractTracesServices<T>::operator=(
    QIMFLPAbstractTracesServices&& /*other*/) noexcept {
  return *this;
}

template class QIMFLP_EXPORT_TEMPLATE
    QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

QIMFLPTracesServices& QIMFLPTracesServices::operator=(
    const QIMFLPTracesServices& /*other*/) {
  return *this;
}

QIMFLPTracesServices& QIMFLPTracesServices::operator=(
    QIMFLPTracesServices&& /*other*/) noexcept {
  return *this;
}

extern "C" int ARVENOR_ZUL2_INTERNAL_QIMFLPDebugTraces() { return 1; }
