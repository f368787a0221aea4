// QIMTraControle: the level settings in force for a trace channel.
#ifndef HOST_QIMTRACONTROLE_H
#define HOST_QIMTRACONTROLE_H

#include "QIMHostExport.h"

/// The level range that the channel of a name shows, as one snapshot taken
/// when the control is built: its minimum and maximum always belong to the
/// same setting, and a change of the settings is seen by the next control
/// built. A channel with settings of its own reports their range whatever
/// its flag; a channel nobody configured reports every level while its flag
/// is set and none while it is clear. An empty range reads as
/// INT_MAX..INT_MIN.
class QIMHOST_API QIMTraControle {
 public:
  /// The control of the channel `name` (copied; null is the empty name).
  explicit QIMTraControle(const char* name);
  ~QIMTraControle() = default;

  QIMTraControle(const QIMTraControle&) = delete;
  QIMTraControle& operator=(const QIMTraControle&) = delete;

  // Defined here: a level test reads them right after building the
  // control, with no call.

  /// The lowest level the channel showed when the control was built.
  int TraGetLevelMin() { return min_; }
  /// The highest level the channel showed when the control was built.
  int TraGetLevelMax() { return max_; }

 private:
  int min_;
  int max_;
};

#endif  // HOST_QIMTRACONTROLE_H
