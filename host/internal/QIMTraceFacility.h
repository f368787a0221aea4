// The front door of the trace facility: the channels and settings that the
// host's public types reach go through it, and it starts the facility on
// first use (QIMTraceFacility.cpp says how, and how it meets fork()).
#ifndef HOST_INTERNAL_QIMTRACEFACILITY_H
#define HOST_INTERNAL_QIMTRACEFACILITY_H

#include "internal/QIMTraceChannels.h"
#include "internal/QIMTraceFile.h"

namespace qimhost {

/// The entry for `name` (null: the empty name), created on first use with
/// the settings in force. Entries live as long as the process. When memory
/// runs out, an entry that shows nothing, whatever its flag says.
ChannelEntry& ObtainChannel(const char* name) noexcept;

/// Applies settings in the QIM_TRACE syntax at once; malformed entries are
/// warned about on standard error, with `source` naming where they came
/// from. Returns the number of malformed entries, or -1 when memory ran out
/// before all of them were applied.
int ApplySettings(const char* text, const char* source) noexcept;

/// Sends every line to the trace file that `path` names, limited by
/// `limit`, or with a null `path` to the channels' outputs, as
/// QIMTraSetTraceFile does.
TraceFileChange SetTraceFile(const char* path, const char* limit) noexcept;

/// The process's registry of channels, the facility started.
ChannelRegistry& StartedRegistry();

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMTRACEFACILITY_H
