// QIMTraControle: the level settings in force for a trace channel.
#ifndef HOST_QIMTRACONTROLE_H
#define HOST_QIMTRACONTROLE_H

#include "QIMHostExport.h"

namespace qimhost {
struct ChannelEntry;
}

/// The level range that the channel of a name shows, read at each call: a
/// change of the channel's settings is seen by the next call. A channel
/// named in QIM_TRACE reports its configured range whatever its flag; a
/// channel nobody configured reports every level while its flag is set and
/// none while it is clear. An empty range reads as INT_MAX..INT_MIN.
class QIMHOST_API QIMTraControle {
 public:
  /// The control of the channel `name` (copied; null is the empty name).
  explicit QIMTraControle(const char* name);
  ~QIMTraControle() = default;

  QIMTraControle(const QIMTraControle&) = delete;
  QIMTraControle& operator=(const QIMTraControle&) = delete;

  /// The lowest level the channel shows now.
  int TraGetLevelMin() const;
  /// The highest level the channel shows now.
  int TraGetLevelMax() const;

 private:
  const qimhost::ChannelEntry* entry_;
};

#endif  // HOST_QIMTRACONTROLE_H
