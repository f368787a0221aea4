// Trace macros: the services' lines, each tested where it is written, so
// that a line that would not show evaluates neither its message nor its
// insertions; a floor below which lines leave the build; and the source
// place of each line, when the build asks for it.
//
//   QIMFLP_WARNING("parts") << parts.size();
//   // [FLPTRACES] - 24-01-31 09:05:07 - WARNING - parts - 12
//   // with QIMFLP_TRACE_SOURCE 1:
//   // [FLPTRACES] - 24-01-31 09:05:07 - WARNING - [Tree.cpp:42] - parts - 12
//
// Each line macro is one statement, which may stand wherever a statement
// may (an `if` without braces included), and is followed by the insertions
// the service's stream takes. Its line ends with the statement, at its
// `;`; an `endl` before it is taken and ends it there, once. The services
// themselves end a line at `endl` only. A line is written by its service,
// exactly as the service writes it, when the channel is active and the range
// shows its level; otherwise neither its message nor its insertions are
// evaluated. The channel test is one load of the activation flag, at the
// call site.
#ifndef TRACES_QIMFLPTRACEMACROS_H
#define TRACES_QIMFLPTRACEMACROS_H

#if __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "QIMFLPDebugTraces needs C++17: build with -std=c++17 or newer"
#else

#include "QIMFLPTraceMacrosInternals.h"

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

/// The same lines, rate-limited at each call site, as glog's LOG_EVERY_N,
/// LOG_FIRST_N and LOG_EVERY_T are: _EVERY_N(n, message) writes the 1st,
/// (n+1)th, (2n+1)th... call's line; _FIRST_N(n, message) the first n;
/// _EVERY_MS(ms, message) a call's line when no call's line was written in
/// the `ms` milliseconds before it. Calls are counted exactly across
/// threads, and counted while the channel is off or the level hidden, so
/// that a line those hide is lost, not put off; the floor removes the count
/// with the line. `n` and `ms` are integers, evaluated on each call; a
/// call whose line is not written evaluates nothing else.
#define QIMFLP_ERROR_EVERY_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryNCalls, n, 500, TraError, message)
#define QIMFLP_ERROR_FIRST_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(FirstNCalls, n, 500, TraError, message)
#define QIMFLP_ERROR_EVERY_MS(ms, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryMsCalls, ms, 500, TraError, message)
#define QIMFLP_WARNING_EVERY_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryNCalls, n, 400, TraWarning, message)
#define QIMFLP_WARNING_FIRST_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(FirstNCalls, n, 400, TraWarning, message)
#define QIMFLP_WARNING_EVERY_MS(ms, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryMsCalls, ms, 400, TraWarning, message)
#define QIMFLP_VERBOSE_EVERY_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryNCalls, n, 200, TraVerbose, message)
#define QIMFLP_VERBOSE_FIRST_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(FirstNCalls, n, 200, TraVerbose, message)
#define QIMFLP_VERBOSE_EVERY_MS(ms, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryMsCalls, ms, 200, TraVerbose, message)
#define QIMFLP_DEBUG_EVERY_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryNCalls, n, 300, TraDebug, message)
#define QIMFLP_DEBUG_FIRST_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(FirstNCalls, n, 300, TraDebug, message)
#define QIMFLP_DEBUG_EVERY_MS(ms, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryMsCalls, ms, 300, TraDebug, message)
#define QIMFLP_INFO_EVERY_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryNCalls, n, 300, TraInfo, message)
#define QIMFLP_INFO_FIRST_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(FirstNCalls, n, 300, TraInfo, message)
#define QIMFLP_INFO_EVERY_MS(ms, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryMsCalls, ms, 300, TraInfo, message)
#define QIMFLP_ENTRY_MESSAGE_EVERY_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryNCalls, n, 300, TraEntryMessage, message)
#define QIMFLP_ENTRY_MESSAGE_FIRST_N(n, message) \
  QIMFLP_MACRO_GATED_LINE_(FirstNCalls, n, 300, TraEntryMessage, message)
#define QIMFLP_ENTRY_MESSAGE_EVERY_MS(ms, message) \
  QIMFLP_MACRO_GATED_LINE_(EveryMsCalls, ms, 300, TraEntryMessage, message)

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
#define QIMFLP_TRACE_SCOPE(name, ...)                                        \
  static_assert(::qimflp::macro_internal::IsName(QIMFLP_MACRO_TEXT_(name)),  \
                "QIMFLP_TRACE_SCOPE(name, function) declares a scope named " \
                "`name`, which comes first: QIMFLP_TRACE_SCOPE(scope, "      \
                "\"CountParts\")");                                          \
  QIMFLP_MACRO_EXPAND_(QIMFLP_MACRO_SCOPE_(name, __VA_ARGS__, 100, ~))

#endif  // C++17
#endif  // TRACES_QIMFLPTRACEMACROS_H
