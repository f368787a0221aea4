// The serials that tell channel objects apart: never reused, so that the
// lines a thread keeps for a destroyed channel never pass for those of a
// channel built later at the same address.
#ifndef HOST_INTERNAL_QIMCHANNELSERIALS_H
#define HOST_INTERNAL_QIMCHANNELSERIALS_H

#include <cstdint>

namespace qimhost {

/// A serial no channel object had before; alive until ForgetSerial. Never
/// 0. One that memory did not allow to note reads as destroyed.
std::uint64_t NewSerial() noexcept;
void ForgetSerial(std::uint64_t serial) noexcept;
/// True from NewSerial to ForgetSerial.
bool SerialIsLive(std::uint64_t serial) noexcept;

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMCHANNELSERIALS_H
