// What the module's own code reaches of the stream: the level a thread
// writes at, the start of a line, the prefix's text. Not installed.
#ifndef TRACES_INTERNAL_QIMFLPSTREAMINTERNALS_H
#define TRACES_INTERNAL_QIMFLPSTREAMINTERNALS_H

#include <cstddef>
#include <cstring>

#include "QIMFLPTracesStream.h"

struct QIMFLPStreamInternals {
  /// True when the stream's channel is active: the one test every
  /// insertion starts with.
  static bool IsActive(const QIMFLPTracesStream& stream) {
    return stream._pActivationFlag != nullptr &&
           stream._pActivationFlag->load(std::memory_order_relaxed) != 0;
  }

  /// The level the calling thread writes at: its own, or the stream's
  /// while it has set none.
  static int Level(const QIMFLPTracesStream& stream) {
    return stream.TraGetThreadLevel(stream._level);
  }

  /// Writes `text`, of `length` bytes and its only NUL at its end, at the
  /// level the calling thread writes at: one call, where Level and TraPut
  /// would be two.
  static void Put(QIMFLPTracesStream& stream, const char* text,
                  std::size_t length) {
    stream.TraPutAtThreadLevel(stream._level, text, length);
  }

  /// Writes `text` up to its first NUL as Put does; a null text writes
  /// nothing.
  static void PutText(QIMFLPTracesStream& stream, const char* text) {
    if (text != nullptr) Put(stream, text, std::strlen(text));
  }

  /// Ends the calling thread's line, at the level it writes at.
  static void EndLine(QIMFLPTracesStream& stream) {
    stream.TraEndLineAtThreadLevel(stream._level);
  }

  /// Starts the calling thread's next line, for a service that writes a
  /// header; returns the level the thread writes at.
  static int BeginLine(QIMFLPTracesStream& stream) {
    return stream.TraBeginLine(stream._level);
  }

  /// Sets the calling thread's level to `level` and starts its next line;
  /// true when the channel is active and shows that level, as IsActive
  /// would answer, for the settings the line keeps to its end.
  static bool BeginLineAt(QIMFLPTracesStream& stream, int level) {
    return stream.TraBeginLineAt(level) != 0;
  }

  /// The prefix's narrow text, in place.
  static const char* PrefixText(const QIMFLPTracesStream& stream) {
    return stream._prefix.ConvertToChar();
  }

  /// The prefix's narrow text as the channel keeps it: the same text, as
  /// the channel is named after the prefix, in storage the facility knows,
  /// so that a trace control built from it finds the channel at once.
  static const char* ChannelName(const QIMFLPTracesStream& stream) {
    return stream.TraGetName();
  }
};

#endif  // TRACES_INTERNAL_QIMFLPSTREAMINTERNALS_H
