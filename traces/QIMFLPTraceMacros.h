// Trace macros: the services' lines, each tested where it is written, so
// that a line that would not show evaluates neither its message nor its
// insertions; a floor below which lines leave the build; and the source
// place of each line, when the build asks for it.
//
//   QIMFLP_WARNING("parts") << parts.size() << endl;
//   // [FLPTRACES] - 24-01-31 09:05:07 - WARNING - parts - 12
//   // with QIMFLP_TRACE_SOURCE 1:
//   // [FLPTRACES] - 24-01-31 09:05:07 - WARNING - [Tree.cpp:42] - parts - 12
//
// Each line macro is one statement, which may stand wherever a statement
// may (an `if` without braces included), and is followed by the insertions
// and `endl` the service's stream takes. A line is written by its service,
// exactly as the service writes it, when the channel is active and the range
// shows its level; otherwise neither its message nor its insertions are
// evaluated. The channel test is one load of the activation flag, at the
// call site.
#ifndef TRACES_QIMFLPTRACEMACROS_H
#define TRACES_QIMFLPTRACEMACROS_H

#include <cstddef>
#include <type_traits>
#include <utility>

#include "QIMFLPTraceScope.h"
#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMUnicodeString.h"

/// Lines labelled below this level compile to nothing, yet the compiler
/// still checks them; 0, the default, keeps every line. Read where each
/// macro is used: define it for the build or before this header.
#ifndef QIMFLP_TRACE_MIN_LEVEL
#define QIMFLP_TRACE_MIN_LEVEL 0
#endif

/// The source place a line carries after its label's separator: 0, the
/// default, none; 1 "[file:line] - "; 2 "[file:line function] - "; no other
/// value. The file is named without its folders. Read where each macro is
/// used.
#ifndef QIMFLP_TRACE_SOURCE
#define QIMFLP_TRACE_SOURCE 0
#endif

/// The level-setting services' lines: each sets its level, and shows when
/// the range holds that level (ERROR 500, WARNING 400, VERBOSE 200, DEBUG
/// 300; INFO and ENTRY_MESSAGE write DEBUG lines at 300). `message` is one
/// argument, as the service takes it.
#define QIMFLP_ERROR(message) QIMFLP_MACRO_LEVEL_LINE_(500, TraError, message)
#define QIMFLP_WARNING(message) \
  QIMFLP_MACRO_LEVEL_LINE_(400, TraWarning, message)
#define QIMFLP_VERBOSE(message) \
  QIMFLP_MACRO_LEVEL_LINE_(200, TraVerbose, message)
#define QIMFLP_DEBUG(message) QIMFLP_MACRO_LEVEL_LINE_(300, TraDebug, message)
#define QIMFLP_INFO(message) QIMFLP_MACRO_LEVEL_LINE_(300, TraInfo, message)
#define QIMFLP_ENTRY_MESSAGE(message) \
  QIMFLP_MACRO_LEVEL_LINE_(300, TraEntryMessage, message)

/// The header-only services' lines, at the calling thread's level, which
/// the range judges; the floor judges them by their label.
#define QIMFLP_ERROR_HEADER() QIMFLP_MACRO_HEADER_LINE_(500, TraError)
#define QIMFLP_WARNING_HEADER() QIMFLP_MACRO_HEADER_LINE_(400, TraWarning)
#define QIMFLP_DEBUG_HEADER() QIMFLP_MACRO_HEADER_LINE_(300, TraDebug)
#define QIMFLP_INFO_HEADER() QIMFLP_MACRO_HEADER_LINE_(300, TraInfo)

/// Trace(level, message) and TraceEntryExit(isEntry, level, function,
/// returned): lines at the calling thread's level, labelled after `level`,
/// which is evaluated once, and by which the floor judges them (below 0 or
/// above 999 counts as 300, as for the label).
#define QIMFLP_TRACE(level, message)                    \
  QIMFLP_MACRO_THREAD_LINE_(                            \
      level, ::qimflp::macro_internal::Services::Trace( \
                 qimflpMacroLevel_,                     \
                 ::qimflp::macro_internal::Message(     \
                     QIMFLP_MACRO_SOURCE_, QIMFLP_MACRO_PLACE_, message)))
#define QIMFLP_TRACE_ENTRY_EXIT(isEntry, level, function, returned)        \
  QIMFLP_MACRO_THREAD_LINE_(                                               \
      level, ::qimflp::macro_internal::Services::TraceEntryExit(           \
                 isEntry, qimflpMacroLevel_,                               \
                 ::qimflp::macro_internal::Placed(                         \
                     QIMFLP_MACRO_SOURCE_, QIMFLP_MACRO_PLACE_, function), \
                 returned))

/// Declares `name`, a QIMFLPTraceScope of `function` at the level given
/// after it (100 when none is), which must then be a constant. Above the
/// floor the scope is built whatever the channel, as QIMFLPTraceScope is:
/// its exit line shows when the channel is active at the exit. Below it
/// `function` is not evaluated, and `name` takes the scope's setResult
/// calls and does nothing.
#define QIMFLP_TRACE_SCOPE(name, ...) \
  QIMFLP_MACRO_EXPAND_(QIMFLP_MACRO_SCOPE_(name, __VA_ARGS__, 100, ~))

// What the macros above are made of.

#define QIMFLP_MACRO_EXPAND_(x) x
#define QIMFLP_MACRO_TEXT_(x) #x
#define QIMFLP_MACRO_STRING_(x) QIMFLP_MACRO_TEXT_(x)

// True, as a constant, unless the floor removes a line of the constant
// `level`.
#define QIMFLP_MACRO_KEPT_(level)                                      \
  ::std::integral_constant<bool, ::qimflp::macro_internal::AboveFloor( \
                                     QIMFLP_TRACE_MIN_LEVEL, level)>::value

#define QIMFLP_MACRO_SOURCE_ \
  ::std::integral_constant<bool, (QIMFLP_TRACE_SOURCE) != 0>()
// The file's name, without its folders, found while compiling.
#define QIMFLP_MACRO_FILE_            \
  &__FILE__[::std::integral_constant< \
      ::std::size_t, ::qimflp::macro_internal::NameOffset(__FILE__)>::value]
#define QIMFLP_MACRO_PLACE_                                             \
  ::qimflp::macro_internal::Place {                                     \
    QIMFLP_MACRO_FILE_, QIMFLP_MACRO_STRING_(__LINE__),                 \
        QIMFLP_MACRO_JOIN_(QIMFLP_MACRO_FUNCTION_, QIMFLP_TRACE_SOURCE) \
  }
// The function's name by the setting's value, which these spell: only 2
// names __func__ at all.
#define QIMFLP_MACRO_FUNCTION_0 nullptr
#define QIMFLP_MACRO_FUNCTION_1 nullptr
#define QIMFLP_MACRO_FUNCTION_2 __func__
#define QIMFLP_MACRO_JOIN_(a, b) QIMFLP_MACRO_PASTE_(a, b)
#define QIMFLP_MACRO_PASTE_(a, b) a##b

// Each line is `switch`, so that it is a statement of its own, then one
// test: `?:` rather than `if`, so that an `else` after the macro binds to
// the caller's `if` and no compiler warns of a dangling one. Voidify turns
// the stream after the last insertion into the void of the other side.
#define QIMFLP_MACRO_LEVEL_LINE_(level, service, message)  \
  switch (0)                                               \
  case 0:                                                  \
  default:                                                 \
    !(QIMFLP_MACRO_KEPT_(level) &&                         \
      ::qimflp::macro_internal::ChannelActive() &&         \
      ::qimflp::macro_internal::ShowsLevel(level))         \
        ? static_cast<void>(0)                             \
        : ::qimflp::macro_internal::Voidify() &            \
              ::qimflp::macro_internal::Services::service( \
                  ::qimflp::macro_internal::Message(       \
                      QIMFLP_MACRO_SOURCE_, QIMFLP_MACRO_PLACE_, message))

#define QIMFLP_MACRO_HEADER_LINE_(level, service)            \
  switch (0)                                                 \
  case 0:                                                    \
  default:                                                   \
    !(QIMFLP_MACRO_KEPT_(level) &&                           \
      ::qimflp::macro_internal::ChannelActive() &&           \
      ::qimflp::macro_internal::ShowsThreadLevel())          \
        ? static_cast<void>(0)                               \
        : ::qimflp::macro_internal::Voidify() &              \
              ::qimflp::macro_internal::PutPlace(            \
                  QIMFLP_MACRO_SOURCE_, QIMFLP_MACRO_PLACE_, \
                  ::qimflp::macro_internal::Services::service())

// A line at the thread's level: the service's call, after `level`, reads
// it as qimflpMacroLevel_.
#define QIMFLP_MACRO_THREAD_LINE_(level, ...)                      \
  switch (const int qimflpMacroLevel_ = (level); 0)                \
  case 0:                                                          \
  default:                                                         \
    !(::qimflp::macro_internal::AboveFloor(QIMFLP_TRACE_MIN_LEVEL, \
                                           qimflpMacroLevel_) &&   \
      ::qimflp::macro_internal::ChannelActive() &&                 \
      ::qimflp::macro_internal::ShowsThreadLevel())                \
        ? static_cast<void>(0)                                     \
        : ::qimflp::macro_internal::Voidify() & __VA_ARGS__

#define QIMFLP_MACRO_SCOPE_(name, function, level, ...)            \
  ::qimflp::macro_internal::Scope<QIMFLP_MACRO_KEPT_(level)> name( \
      QIMFLP_MACRO_SOURCE_, QIMFLP_MACRO_PLACE_,                   \
      [&]() -> QIMUnicodeString { return function; }, level)

namespace qimflp {
namespace macro_internal {

using Services = QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

/// The module's default stream, reached as a class derived from the
/// services reaches it.
struct StreamAccess : QIMFLPTracesServices {
  [[gnu::always_inline]] static QIMFLPTracesStream& Stream() noexcept {
    return *_pStream;
  }
};

/// Makes a line's stream, after its last insertion, a void expression.
struct Voidify {
  void operator&(QIMFLPTracesStream& /*stream*/) const noexcept {}
};

/// True while the default stream's channel is active: its activation flag
/// read whole, as the module reads it, with no call.
[[gnu::always_inline]] inline bool ChannelActive() noexcept {
  const int* const flag = StreamAccess::Stream()._pActivationFlag;
  if (flag == nullptr) return false;
#if defined(__GNUC__) || defined(__clang__)
  return __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
#else
  return *static_cast<const volatile int*>(flag) != 0;
#endif
}

/// True when the range shows `level`. A level it hides is still set, as
/// the level-setting service would set it. Out of line: the call site
/// keeps only the channel's test.
[[gnu::noinline]] inline bool ShowsLevel(int level) {
  if (Services::IsActive(level) != 0) return true;
  StreamAccess::Stream().setLevel(level);
  return false;
}

/// True when the range shows the calling thread's level.
[[gnu::noinline]] inline bool ShowsThreadLevel() {
  return Services::IsActive(StreamAccess::Stream().getLevel()) != 0;
}

/// True unless the label of `level` (as Trace labels it: below 0 or above
/// 999 counts as 300) lies below `floor`.
[[gnu::always_inline]] constexpr bool AboveFloor(int floor, int level) {
  return (level < 0 || level > 999 ? 300 : level) >= floor;
}

/// Where a macro was used: the file's name, the line's number as text, and
/// the function, or null when the build leaves it out.
struct Place {
  const char* file;
  const char* line;
  const char* function;
};

/// Where the name of the file at `path` starts, past its last '/' or '\'.
constexpr std::size_t NameOffset(const char* path) {
  std::size_t offset = 0;
  for (std::size_t at = 0; path[at] != '\0'; ++at) {
    if (path[at] == '/' || path[at] == '\\') offset = at + 1;
  }
  return offset;
}

/// "[file:line]" or "[file:line function]".
inline QIMUnicodeString Bracketed(const Place& place) {
  QIMUnicodeString text = "[" + QIMUnicodeString(place.file);
  text = text + ":" + place.line;
  if (place.function != nullptr) text = text + " " + place.function;
  return text + "]";
}

/// The text an entry or exit line names its function by, or that follows a
/// header-only service's header: as the macro got it without a place;
/// with one, the place, " - " and the text.
template <typename Text>
const Text& Placed(std::false_type, const Place& /*place*/, const Text& text) {
  return text;
}
inline QIMUnicodeString Placed(std::true_type, const Place& place,
                               const QIMUnicodeString& text) {
  QIMUnicodeString placed = Bracketed(place) + " - ";
  placed += text;
  return placed;
}

/// The message a level-setting service or Trace is given: as Placed puts
/// it, but an empty message gives the place alone, so that the service's
/// own " - " follows the place.
template <typename Text>
const Text& Message(std::false_type, const Place& /*place*/,
                    const Text& message) {
  return message;
}
inline QIMUnicodeString Message(std::true_type source, const Place& place,
                                const QIMUnicodeString& message) {
  if (message.ConvertToChar()[0] == '\0') return Bracketed(place);
  return Placed(source, place, message);
}

/// A header-only service's stream, with the place and " - " written after
/// the header when there is one.
inline QIMFLPTracesStream& PutPlace(std::false_type, const Place& /*place*/,
                                    QIMFLPTracesStream& stream) {
  return stream;
}
inline QIMFLPTracesStream& PutPlace(std::true_type source, const Place& place,
                                    QIMFLPTracesStream& stream) {
  return stream << Placed(source, place, QIMUnicodeString());
}

/// QIMFLP_TRACE_SCOPE's object: a QIMFLPTraceScope of the function that
/// `function()` gives, with the place before it when `Source` says so.
template <bool Kept>
class Scope {
 public:
  template <bool Source, typename Text>
  Scope(std::integral_constant<bool, Source> source, const Place& place,
        const Text& function, int level)
      : scope_(Placed(source, place, function()), level) {}

  /// As QIMFLPTraceScope::setResult.
  template <typename Value>
  void setResult(const Value& value) {
    scope_.setResult(value);
  }

 private:
  QIMFLPTraceScope scope_;
};

/// Below the floor: nothing, but what a scope would take must suit it.
template <>
class Scope<false> {
 public:
  template <bool Source, typename Text>
  Scope(std::integral_constant<bool, Source> /*source*/, const Place& /*place*/,
        const Text& /*function*/, int /*level*/) {}

  template <typename Value>
  void setResult(const Value& value) {
    static_assert(
        std::is_void<decltype(std::declval<QIMFLPTraceScope&>().setResult(
            value))>::value,
        "a scope's result");
  }
};

}  // namespace macro_internal
}  // namespace qimflp

#endif  // TRACES_QIMFLPTRACEMACROS_H
