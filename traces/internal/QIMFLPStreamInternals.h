// What the module's own code reaches of a stream: the fields that tell it
// apart and give its name, and its activation flag. Not installed.
#ifndef TRACES_INTERNAL_QIMFLPSTREAMINTERNALS_H
#define TRACES_INTERNAL_QIMFLPSTREAMINTERNALS_H

#include <cstdint>

#include "QIMFLPFlag.h"
#include "QIMFLPTracesStream.h"

struct QIMFLPStreamInternals {
  /// True when the stream's channel is active now.
  static bool IsActive(const QIMFLPTracesStream& stream) noexcept {
    return qimflp::ReadFlag(stream._pActivationFlag) != 0;
  }

  /// The stream's serial: its own, never another stream's, even one built
  /// where a destroyed one was.
  static std::uint32_t Serial(const QIMFLPTracesStream& stream) noexcept {
    return stream._serial;
  }

  /// The level of every thread that has set none on the stream.
  static int InitialLevel(const QIMFLPTracesStream& stream) noexcept {
    return stream._level;
  }

  /// The prefix's narrow text, in place: the channel's name.
  static const char* PrefixText(const QIMFLPTracesStream& stream) {
    return stream._prefix.ConvertToChar();
  }
};

#endif  // TRACES_INTERNAL_QIMFLPSTREAMINTERNALS_H
