// QIMFLPTracesStream: the trace stream of the product structure module, and
// its line-ending manipulator endl.
#ifndef TRACES_QIMFLPTRACESSTREAM_H
#define TRACES_QIMFLPTRACESSTREAM_H

#include <cstdint>
#include <string>

#include "QIMFLPExport.h"
#include "QIMListValQIMUnicodeString.h"
#include "QIMTrace.h"
#include "QIMUnicodeString.h"

/// A trace channel that writes each inserted value, as text, at the calling
/// thread's level on the stream while the channel is active. Each thread
/// has a level of its own, the one the stream was built with until the
/// thread sets another. An insertion into an inactive stream builds no
/// text. Insertions do not end the line (but for the list insertion);
/// `endl` does. A line is shown or hidden as a whole, as the channel was
/// when it began; a line begun while another is open (a trace made while
/// a value is computed) is a line of its own, and the other goes on.
class QIMFLP_API QIMFLPTracesStream : public QIMTrace {
 public:
  /// The channel "FLPTRACES" ("Product Structure traces", on standard
  /// error), at `level`, taken as given.
  explicit QIMFLPTracesStream(int level);
  /// The channel `name` with `description`, on standard error, at `level`,
  /// taken as given. The prefix is a copy of `name`.
  QIMFLPTracesStream(QIMUnicodeString name, char* const description, int level);
  virtual ~QIMFLPTracesStream();

  QIMFLPTracesStream(const QIMFLPTracesStream&) = delete;
  QIMFLPTracesStream& operator=(const QIMFLPTracesStream&) = delete;

  /// Writes `text`; a null text writes nothing.
  QIMFLPTracesStream& operator<<(const char* text);
  /// Writes the string's UTF-8 text.
  QIMFLPTracesStream& operator<<(const QIMUnicodeString& text);
  /// Writes "TRUE" for any non-zero value, "FALSE" for 0.
  QIMFLPTracesStream& operator<<(unsigned char value);
  /// Writes the value in decimal ("%d").
  QIMFLPTracesStream& operator<<(int value);
  /// Writes the value as "%g" prints it.
  QIMFLPTracesStream& operator<<(double value);
  /// Write the value in decimal, so that `long`, `size_t` and the other
  /// integer types insert as they are, without a cast.
  QIMFLPTracesStream& operator<<(long value);
  QIMFLPTracesStream& operator<<(long long value);
  QIMFLPTracesStream& operator<<(unsigned value);
  QIMFLPTracesStream& operator<<(unsigned long value);
  QIMFLPTracesStream& operator<<(unsigned long long value);
  /// Writes the address as "0x" and lowercase hex digits ("0x0" for null),
  /// the same on every platform. `char` pointers are text, not addresses.
  QIMFLPTracesStream& operator<<(const void* address);
  /// Writes the string's bytes up to the first NUL, if any.
  QIMFLPTracesStream& operator<<(const std::string& text);
  /// Writes each element followed by a line end: the first element ends
  /// the line already begun. An empty list writes nothing.
  QIMFLPTracesStream& operator<<(const QIMListValQIMUnicodeString& list);
  /// Calls `manipulator` on the stream, active or not, and returns what it
  /// returns; a null manipulator returns the stream untouched.
  QIMFLPTracesStream& operator<<(
      QIMFLPTracesStream& (*manipulator)(QIMFLPTracesStream&));

  /// Switches the channel on: sets its activation flag to 1.
  void activate();
  /// The calling thread's level: the one every write of the thread goes at.
  int getLevel();
  /// Makes `level` the calling thread's level, only from 1 to 998; any
  /// other value leaves the level as it was.
  void setLevel(int level);
  /// A copy of the stream's prefix, its channel's name.
  QIMUnicodeString getPrefix();

 private:
  // The module's own code, which reaches the fields below.
  friend struct QIMFLPStreamInternals;

  /// The level of every thread that has set none; never changed.
  int _level;
  /// Tells the stream apart from every other, even one built later where
  /// this one was, for the state each thread keeps of it.
  std::uint32_t _serial;
  QIMUnicodeString _prefix;
};

/// Ends the calling thread's current trace line when the stream is active;
/// returns the stream.
QIMFLP_API QIMFLPTracesStream& endl(QIMFLPTracesStream& stream);

#endif  // TRACES_QIMFLPTRACESSTREAM_H
