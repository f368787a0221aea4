// What the trace facility knows of one channel object, kept in the room
// that QIMTrace leaves for it.
#ifndef HOST_INTERNAL_QIMCHANNELOBJECT_H
#define HOST_INTERNAL_QIMCHANNELOBJECT_H

#include <cstdint>

namespace qimhost {

struct ChannelEntry;

/// What the facility knows of one channel object: its name's entry, its
/// serial (its own alone, never reused), its output and the room for its
/// lines.
struct ChannelObject {
  ChannelEntry* entry;
  std::uint64_t serial;
  int output;
  int lineLength;
};

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMCHANNELOBJECT_H
