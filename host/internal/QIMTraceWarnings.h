// The facility's own warnings: one line each on standard error, through the
// same writer as the trace lines, with any text of the user's escaped. A
// warning about a condition that may come back again and again (an output
// that keeps failing, a lock that stays taken) goes out at most once in a
// while for each cause, and the next one that goes out says how many were
// held back meanwhile.
#ifndef HOST_INTERNAL_QIMTRACEWARNINGS_H
#define HOST_INTERNAL_QIMTRACEWARNINGS_H

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>

namespace qimhost {

/// Writes `line` and a line end to standard error, as one line (on Windows,
/// to the debugger output when the process has no standard error). A long
/// warning that memory does not allow is dropped.
void Warn(const std::string& line) noexcept;
void Warn(const char* line) noexcept;

/// `text` with every byte outside printable ASCII, and '\\' and '"', escaped
/// so that it can be shown safely on a terminal.
std::string EscapeForDisplay(const std::string& text);

/// A path or a name as the text it is, for a warning: valid UTF-8 stays as
/// it is, backslashes and quotes included ("C:\Traces\réglages.log"). Only
/// the bytes that could make a terminal show something else are escaped as
/// \xNN: each byte that is not part of valid UTF-8, and each byte of a
/// control character (C0, DEL, C1) or of one that reorders or breaks the
/// line on a terminal (the bidirectional controls, U+2028, U+2029).
std::string TextForDisplay(const std::string& text);

/// TextForDisplay's text for a warning that quotes it between '"': a '"'
/// in it is escaped as \", so that nothing after it reads as the rest of
/// the warning, and so is each '\\' that could begin such an escape, as
/// \\. On Windows, where no name holds a '"', a '\\' is a folder's
/// separator and stays as it is.
std::string QuotedForDisplay(const std::string& text);

/// The kinds of condition that a warning may keep coming back for.
enum class WarningKind : std::uint32_t {
  kCannotWrite = 1,
  kCannotReopen,
  kCannotRename,
  kLockHeld,
  kCannotReadSettings,
  kPlantedName,
};

/// The shortest time between two warnings of one cause.
constexpr std::int64_t kWarningIntervalMilliseconds = 5000;

/// Decides, for each cause (a kind and a code, such as an errno value),
/// whether a warning may go out now: at most one every
/// kWarningIntervalMilliseconds. Safe from any thread; takes no lock.
class WarningGates {
 public:
  /// True when a warning of (`kind`, `code`) may go out at `now`, a time in
  /// milliseconds; `heldBack` is then the number of its warnings that were
  /// held back since the last one that went out.
  bool admit(WarningKind kind, int code, std::int64_t now,
             unsigned long& heldBack) noexcept;

 private:
  struct Gate {
    std::atomic<std::uint64_t> cause{0};  // 0 while free
    // When the next may go out.
    std::atomic<std::int64_t> next{std::numeric_limits<std::int64_t>::min()};
    std::atomic<unsigned long> held{0};
  };
  // More causes at once than this share the last gate.
  static constexpr int kGates = 16;

  Gate& gateOf(std::uint64_t cause) noexcept;

  Gate gates_[kGates];
};

/// The line that says how many warnings like the next one were held back,
/// for a warning that starts with `source` ("QIM_TRACE_FILE").
std::string HeldBackLine(const char* source, unsigned long heldBack);

/// The code of a cause given by its reason in words.
int CauseCode(const std::string& reason) noexcept;

/// The process's gates: whether a warning of (`kind`, `code`) may go out
/// now (WarningGates::admit).
bool AdmitWarning(WarningKind kind, int code, unsigned long& heldBack) noexcept;

/// Warns `line()`, a line that starts with `source` and ": ", unless a
/// warning of the same cause went out less than
/// kWarningIntervalMilliseconds ago; the line is built only when it goes
/// out, after the one that counts those held back, if any.
template <typename Line>
void WarnLimited(WarningKind kind, int code, const char* source, Line line) {
  unsigned long heldBack = 0;
  if (!AdmitWarning(kind, code, heldBack)) return;
  if (heldBack != 0) Warn(HeldBackLine(source, heldBack));
  Warn(line());
}

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEWARNINGS_H
