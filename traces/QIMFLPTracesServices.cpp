#include "QIMFLPTracesServices.h"

#include "QIMTime.h"
#include "QIMTraControle.h"
#include "internal/QIMFLPStreamInternals.h"
#include "internal/QIMFLPThreadLines.h"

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

// The label of a level, "" for a level without one: a literal, which a
// header hands on uncopied.
const char* LabelText(int level) {
  switch (level) {
    case 100:
      return "INFO";
    case kVerbose:
      return "VERBOSE";
    case kDebug:
      return "DEBUG";
    case kWarning:
      return "WARNING";
    case kError:
      return "ERROR";
    default:
      return "";
  }
}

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
// The prefix is the stream's own text, which no one changes, and the label
// a literal: they need no copy.
struct Header {
  const char* label;
  QIMUnicodeString time;
  const char* prefix;
};

Header BuildHeader(QIMFLPTracesStream& stream, int labelLevel) {
  return Header{LabelText(labelLevel), Services::GetTimeAsString(),
                Internals::PrefixText(stream)};
}

// The pieces of a line that has begun to be shown, each handed to the
// channel that takes the line, at the line's level: nothing of this thread
// can change that level between the pieces.
class Pieces {
 public:
  Pieces(QIMTrace& channel, int level) : channel_(channel), level_(level) {}

  Pieces& operator<<(const char* text) {
    channel_.TraPut(level_, text);
    return *this;
  }
  Pieces& operator<<(const QIMUnicodeString& text) {
    return *this << text.ConvertToChar();
  }
  Pieces& operator<<(const QIMString& text) {
    return *this << static_cast<const char*>(text);
  }

 private:
  QIMTrace& channel_;
  int level_;
};

// Each piece is an insertion of its own.
Pieces& PutHeader(Pieces& pieces, const Header& header) {
  return pieces << "[" << header.prefix << "] - " << header.time << " - "
                << header.label;
}

// Opens the calling thread's line for a service's header, which shows, and
// writes the header, then the pieces of `tail`. The pieces are built before
// the line opens: a failure to build them leaves no line open. Out of line,
// so that a line that does not show sets up no frame for them.
template <typename Tail>
[[gnu::noinline]] void WriteShownLine(QIMFLPTracesStream& stream,
                                      qimflp::StreamState& state,
                                      int labelLevel, const Tail& tail,
                                      const void* place) {
  const Header header = BuildHeader(stream, labelLevel);
  const auto built = tail();
  const int level = state.level;
  if (QIMTrace* const channel = qimflp::BeginLine(stream, state, true, place)) {
    Pieces pieces(*channel, level);
    built.put(PutHeader(pieces, header));
  }
}

// Opens the calling thread's line for a service's header, and writes it
// when `shown`.
template <typename Tail>
void WriteHeaderLine(QIMFLPTracesStream& stream, qimflp::StreamState& state,
                     bool shown, int labelLevel, const Tail& tail,
                     const void* place) {
  if (shown) {
    WriteShownLine(stream, state, labelLevel, tail, place);
  } else {
    qimflp::BeginLine(stream, state, false, place);
  }
}

// The message tail of every service but TraceEntryExit, as one piece.
struct MessagePiece {
  QIMUnicodeString text;
  void put(Pieces& pieces) const { pieces << text; }
};

// WriteAtLevel but for its first case, given the calling thread's state
// on the stream when it is the one used last.
[[gnu::noinline]] QIMFLPTracesStream& WriteAtLevelOther(
    QIMFLPTracesStream& stream, qimflp::StreamState* recent, int level,
    const QIMUnicodeString& message, const void* place) {
  qimflp::StreamState& state =
      recent != nullptr ? *recent : qimflp::ObtainState(stream);
  state.level = level;
  const bool shown =
      Internals::IsActive(stream) && Services::IsActive(level) != 0;
  WriteHeaderLine(
      stream, state, shown, level,
      [&message] { return MessagePiece{MessageTail(message)}; }, place);
  return stream;
}

// A line of a level-setting service: the level set, and the line shown
// when the channel is active and IsActive(level) holds. While the channel
// is off the range is not asked: nothing the service built could reach it,
// and the usual case, with no line open, needs no call.
inline QIMFLPTracesStream& WriteAtLevel(QIMFLPTracesStream* stream, int level,
                                        const QIMUnicodeString& message,
                                        const void* place) {
  if (stream != nullptr) {
    qimflp::StreamState* const state =
        qimflp::RecentState(Internals::Serial(*stream));
    if (state == nullptr || state->open != 0 || Internals::IsActive(*stream)) {
      return WriteAtLevelOther(*stream, state, level, message, place);
    }
    qimflp::OpenHiddenLine(*state, level, place);
  }
  // The module never leaves _pStream null.
  return *stream;  // NOLINT(clang-analyzer-core.uninitialized.UndefReturn)
}

// A line of a service that writes at the thread's level, shown while the
// channel is active; the channel's range judges it by that level.
QIMFLPTracesStream& WriteAtThreadLevel(QIMFLPTracesStream& stream,
                                       int labelLevel,
                                       const QIMUnicodeString& message,
                                       const void* place) {
  qimflp::StreamState& state = qimflp::ObtainState(stream);
  WriteHeaderLine(
      stream, state, Internals::IsActive(stream), labelLevel,
      [&message] { return MessagePiece{MessageTail(message)}; }, place);
  return stream;
}

// The arrow of an exit line with a result: four pieces.
struct ReturnsPieces {
  const QIMUnicodeString& function;
  QIMString returned;
  void put(Pieces& pieces) const {
    pieces << " <<< " << function << " returns [" << returned;
  }
};

}  // namespace

// Constant-initialised: the pointer designates the default stream's storage
// before any constructor of the module has run.
template <class T>
QIMFLPTracesStream* QIMFLPAbstractTracesServices<T>::_pStream = &gDefaultStream;

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraError(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kError, message, QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraWarning(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kWarning, message, QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraVerbose(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kVerbose, message, QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraDebug(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kDebug, message, QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraInfo(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kDebug, message, QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraEntryMessage(
    QIMUnicodeString message) {
  return WriteAtLevel(_pStream, kDebug, message, QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraError() {
  return WriteAtThreadLevel(*_pStream, kError, QIMUnicodeString(),
                            QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraWarning() {
  return WriteAtThreadLevel(*_pStream, kWarning, QIMUnicodeString(),
                            QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraDebug() {
  return WriteAtThreadLevel(*_pStream, kDebug, QIMUnicodeString(),
                            QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraInfo() {
  return WriteAtThreadLevel(*_pStream, kDebug, QIMUnicodeString(),
                            QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::Trace(
    int level, QIMUnicodeString message) {
  return WriteAtThreadLevel(*_pStream, LabelLevel(level), message,
                            QIMFLP_CALL_PLACE());
}

template <class T>
QIMFLPTracesStream& QIMFLPAbstractTracesServices<T>::TraceEntryExit(
    unsigned char isEntry, int level, QIMUnicodeString function,
    QIMString returned) {
  const void* const place = QIMFLP_CALL_PLACE();
  QIMFLPTracesStream& stream = *_pStream;
  qimflp::StreamState& state = qimflp::ObtainState(stream);
  const bool shown = Internals::IsActive(stream);
  const int labelLevel = LabelLevel(level);
  if (isEntry == 0 && returned != "") {
    WriteHeaderLine(
        stream, state, shown, labelLevel,
        [&] {
          return ReturnsPieces{function, returned + "] "};
        },
        place);
  } else {
    WriteHeaderLine(
        stream, state, shown, labelLevel,
        [&] {
          return MessagePiece{(isEntry != 0 ? " >>> " : " <<< ") + function +
                              " "};
        },
        place);
  }
  return stream;
}

template <class T>
unsigned char QIMFLPAbstractTracesServices<T>::IsActive(int level) {
  if (_pStream == nullptr) return 0;
  // Built anew for each call, so that a change of the channel's range is
  // seen at once; from the prefix's text, uncopied.
  QIMTraControle control(Internals::PrefixText(*_pStream));
  return level <= control.TraGetLevelMax() && level >= control.TraGetLevelMin()
             ? 1
             : 0;
}

template <class T>
unsigned char QIMFLPAbstractTracesServices<T>::IsActive() {
  if (_pStream == nullptr) return 0;
  // Any non-zero flag is active; its low byte alone would read 256 as 0.
  return Internals::IsActive(*_pStream) ? 1 : 0;
}

template <class T>
QIMString QIMFLPAbstractTracesServices<T>::GetTraceLevelAsString(int level) {
  QIMString label;
  label = LabelText(level);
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
