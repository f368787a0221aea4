// What the trace macros of QIMFLPTraceMacros.h are made of: the macros
// that build each line's statement, and what those call, in
// qimflp::macro_internal. Installed for the macros to use; nothing here is
// for a module to call by name, and it may change with any release.
#ifndef TRACES_QIMFLPTRACEMACROSINTERNALS_H
#define TRACES_QIMFLPTRACEMACROSINTERNALS_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>
#include <utility>

#include "QIMFLPFlag.h"
#include "QIMFLPTraceScope.h"
#include "QIMFLPTracesServices.h"
#include "QIMFLPTracesStream.h"
#include "QIMListValQIMUnicodeString.h"
#include "QIMUnicodeString.h"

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
// the caller's `if` and no compiler warns of a dangling one. The service's
// stream is held by a StatementLine, a temporary of the statement, which
// ends the line at the statement's `;`; Voidify turns it, after the last
// insertion, into the void of the other side.
#define QIMFLP_MACRO_LEVEL_LINE_(level, service, message) \
  QIMFLP_MACRO_SWITCHED_LINE_(0, true, level, service, message)

// A rate-limited line: `Gate`, one for the call site, declared by the
// switch, takes `limit` on each call.
#define QIMFLP_MACRO_GATED_LINE_(Gate, limit, level, service, message) \
  QIMFLP_MACRO_SWITCHED_LINE_(                                         \
      static ::qimflp::macro_internal::Gate qimflpMacroGate_{};        \
      0, qimflpMacroGate_.pass(limit), level, service, message)

// A line of a level-setting service that `gate` lets through first, after
// the switch's `head`: the gate is asked, and counts the call, whatever
// the channel.
#define QIMFLP_MACRO_SWITCHED_LINE_(head, gate, level, service, message)      \
  switch (head)                                                               \
  case 0:                                                                     \
  default:                                                                    \
    !(QIMFLP_MACRO_KEPT_(level) && (gate) &&                                  \
      ::qimflp::macro_internal::ChannelActive() &&                            \
      ::qimflp::macro_internal::ShowsLevel(level))                            \
        ? static_cast<void>(0)                                                \
        : ::qimflp::macro_internal::Voidify() &                               \
              ::qimflp::macro_internal::StatementLine(                        \
                  ::qimflp::macro_internal::Services::service(                \
                      ::qimflp::macro_internal::Message(QIMFLP_MACRO_SOURCE_, \
                                                        QIMFLP_MACRO_PLACE_,  \
                                                        message)))

#define QIMFLP_MACRO_HEADER_LINE_(level, service)                \
  switch (0)                                                     \
  case 0:                                                        \
  default:                                                       \
    !(QIMFLP_MACRO_KEPT_(level) &&                               \
      ::qimflp::macro_internal::ChannelActive() &&               \
      ::qimflp::macro_internal::ShowsThreadLevel())              \
        ? static_cast<void>(0)                                   \
        : ::qimflp::macro_internal::Voidify() &                  \
              ::qimflp::macro_internal::StatementLine(           \
                  ::qimflp::macro_internal::PutPlace(            \
                      QIMFLP_MACRO_SOURCE_, QIMFLP_MACRO_PLACE_, \
                      ::qimflp::macro_internal::Services::service()))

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
        : ::qimflp::macro_internal::Voidify() &                    \
              ::qimflp::macro_internal::StatementLine(__VA_ARGS__)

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

/// True when an insertion of the stream, its own or one declared for the
/// type, takes a `Value` (a reference type for an lvalue).
template <typename Value, typename = void>
struct StreamWrites : std::false_type {};
template <typename Value>
struct StreamWrites<Value,
                    std::void_t<decltype(std::declval<QIMFLPTracesStream&>()
                                         << std::declval<Value>())>>
    : std::true_type {};

/// True for the values that StatementLine's overloads of their own take:
/// lists, and functions, which are manipulators.
template <typename Value>
using TakenApart = std::disjunction<
    std::is_function<std::remove_reference_t<Value>>,
    std::is_same<std::decay_t<Value>, QIMListValQIMUnicodeString>>;

/// A macro's line to the end of its statement: takes what the stream
/// takes, passes each insertion on, and ends the line when the statement
/// ends, unless its last insertion ended it already (`endl`, `std::endl`,
/// a list). Built as a temporary of the statement, so that its destructor
/// runs at the `;`, or while an exception leaves the statement. A line
/// begun inside the statement, for an inserted value, ends at its own
/// statement's end, on a channel of its own, as the services keep it.
class StatementLine {
 public:
  explicit StatementLine(QIMFLPTracesStream& stream) noexcept
      : stream_(stream) {}
  StatementLine(const StatementLine&) = delete;
  StatementLine& operator=(const StatementLine&) = delete;
  StatementLine(StatementLine&&) = delete;
  StatementLine& operator=(StatementLine&&) = delete;

  /// A line end that fails (memory exhausted) drops the line: an exception
  /// leaving a destructor would end the program.
  ~StatementLine() {
    if (!open_) return;
    try {
      ::endl(stream_);
    } catch (...) {  // NOLINT(bugprone-empty-catch): dropped, as said above
    }
  }

  /// A value no insertion takes is refused here, with one message, where
  /// the stream's own refusal lists every insertion it has.
  template <typename Value,
            typename = std::enable_if_t<!TakenApart<Value>::value>>
  StatementLine& operator<<(Value&& value) {
    if constexpr (StreamWrites<Value>::value) {
      stream_ << std::forward<Value>(value);
      open_ = true;
    } else {
      static_assert(StreamWrites<Value>::value,
                    "QIMFLPTracesStream cannot write a value of this type "
                    "(the compiler names it as Value): declare "
                    "`QIMFLPTracesStream& operator<<(QIMFLPTracesStream&, "
                    "const Value&)` or `std::ostream& "
                    "operator<<(std::ostream&, const Value&)` for it");
    }
    return *this;
  }

  /// Each element ends a line, the first one the statement's.
  StatementLine& operator<<(const QIMListValQIMUnicodeString& list) {
    stream_ << list;
    if (list.Size() != 0) open_ = false;
    return *this;
  }

  StatementLine& operator<<(
      QIMFLPTracesStream& (*manipulator)(QIMFLPTracesStream&)) {
    stream_ << manipulator;
    if (manipulator != nullptr) open_ = manipulator != &::endl;
    return *this;
  }

  /// The manipulators of std::ostream, as the stream takes them; see the
  /// stream's insertion of them for why the parameter is not deduced.
  template <typename Ostream = std::ostream>
  StatementLine& operator<<(
      typename NonDeduced<Ostream& (*)(Ostream&)>::type manipulator) {
    using Manipulator = Ostream& (*)(Ostream&);
    stream_ << manipulator;
    if (manipulator != nullptr &&
        manipulator != static_cast<Manipulator>(std::flush)) {
      open_ = manipulator != static_cast<Manipulator>(std::endl);
    }
    return *this;
  }

 private:
  QIMFLPTracesStream& stream_;
  bool open_ = true;  // the service began the line
};

/// Makes a line, after its last insertion, a void expression.
struct Voidify {
  void operator&(const StatementLine& /*line*/) const noexcept {}
};

/// True while the default stream's channel is active: its activation flag
/// read as the module reads it, with no call.
[[gnu::always_inline]] inline bool ChannelActive() noexcept {
  return ReadFlag(StreamAccess::Stream()._pActivationFlag) != 0;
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

/// The gate of an EVERY_N macro's call site: passes its 1st, (n+1)th,
/// (2n+1)th... call, counted exactly across threads; every call for an
/// `n` below 2.
class EveryNCalls {
 public:
  template <typename Count>
  bool pass(Count n) noexcept {
    static_assert(std::is_integral<Count>::value, "n counts calls");
    const std::uint64_t call = calls_.fetch_add(1, std::memory_order_relaxed);
    return n < 2 || call % static_cast<std::uint64_t>(n) == 0;
  }

 private:
  std::atomic<std::uint64_t> calls_{0};
};

/// The gate of a FIRST_N macro's call site: passes its first `n` calls,
/// counted exactly across threads, then only reads the count.
class FirstNCalls {
 public:
  template <typename Count>
  bool pass(Count n) noexcept {
    static_assert(std::is_integral<Count>::value, "n counts calls");
    if (n <= 0) return false;
    const auto most = static_cast<std::uint64_t>(n);
    if (calls_.load(std::memory_order_relaxed) >= most) return false;
    return calls_.fetch_add(1, std::memory_order_relaxed) < most;
  }

 private:
  std::atomic<std::uint64_t> calls_{0};
};

/// The gate of an EVERY_MS macro's call site: passes a call when none has
/// passed in the `ms` milliseconds before it, on the steady clock; of
/// threads that come at once, one passes. Every call for an `ms` below 1.
class EveryMsCalls {
 public:
  template <typename Milliseconds>
  bool pass(Milliseconds ms) noexcept {
    static_assert(std::is_integral<Milliseconds>::value,
                  "ms is a number of milliseconds");
    if (ms <= 0) return true;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::int64_t last = last_.load(std::memory_order_relaxed);
    if (last != kNever) {
      // Beyond 292 years a period is the same as never again.
      constexpr std::int64_t kMostMs = INT64_MAX / 1000000;
      const std::int64_t period =
          static_cast<std::uint64_t>(ms) >= static_cast<std::uint64_t>(kMostMs)
              ? INT64_MAX
              : static_cast<std::int64_t>(ms) * 1000000;
      if (now - last < period) return false;
    }
    return last_.compare_exchange_strong(last, now, std::memory_order_relaxed);
  }

 private:
  static constexpr std::int64_t kNever = INT64_MIN;
  std::atomic<std::int64_t> last_{kNever};
};

/// True when `text` is spelt as a name: a letter or '_' first.
constexpr bool IsName(const char* text) {
  return (text[0] >= 'A' && text[0] <= 'Z') ||
         (text[0] >= 'a' && text[0] <= 'z') || text[0] == '_';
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

#endif  // TRACES_QIMFLPTRACEMACROSINTERNALS_H
