// QIMFLPTracesStream: the trace stream of the product structure module, its
// line-ending manipulator endl, and the insertions made in this header of
// the values that std::ostream takes.
#ifndef TRACES_QIMFLPTRACESSTREAM_H
#define TRACES_QIMFLPTRACESSTREAM_H

#if __cplusplus < 201703L && !(defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#error "QIMFLPDebugTraces needs C++17: build with -std=c++17 or newer"
#else

#include <cstddef>
#include <cstdint>
#include <ios>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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
  /// The same with a description given as constant text, a literal say.
  /// The channel takes a writable description and may keep it: it gets a
  /// copy, which the module keeps until it unloads, one for each text. A
  /// template of `const char*` alone, so that a null description
  /// (`nullptr`, 0) still takes the constructor above.
  template <typename Text, typename = std::enable_if_t<
                               std::is_same<Text, const char*>::value> >
  QIMFLPTracesStream(QIMUnicodeString name, Text description, int level)
      : QIMFLPTracesStream(std::move(name), WritableDescription(description),
                           level) {}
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

  /// A piece whose text is made only if the stream takes it: `write` puts
  /// the text of `value` in `text`. The insertions that this header makes
  /// for the values std::ostream takes come through it.
  struct DeferredPiece {
    void (*write)(const void* value, std::string& text);
    const void* value;
  };
  /// Calls `piece.write` and writes the text it made, up to its first NUL,
  /// exactly when the stream takes a piece, as the insertions above build
  /// their text: on the line the thread has open, unless that line is
  /// hidden, even if the channel went off since the line began; with no
  /// line open, only while the channel is active.
  QIMFLPTracesStream& operator<<(const DeferredPiece& piece);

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

  /// A writable copy of `description`, null for null: the same one for
  /// each text, kept until the module unloads, since a channel may keep
  /// its description longer than the stream's own fields live.
  static char* WritableDescription(const char* description);

  /// The level of every thread that has set none; never changed.
  int _level;
  /// Tells the stream apart from every other, even one built later where
  /// this one was, for the state each thread keeps of it.
  std::uint32_t _serial;
  QIMUnicodeString _prefix;
};

/// Ends the calling thread's current trace line, which goes out when it was
/// shown, whatever the channel does meanwhile; with no line under way,
/// writes an empty line when the stream is active. Returns the stream.
QIMFLP_API QIMFLPTracesStream& endl(QIMFLPTracesStream& stream);

// Values that std::ostream takes, inserted through DeferredPiece: made
// here, in the caller's module, so that the module exports nothing for
// them.

namespace qimflp {

/// True when one of the stream's own insertions takes `T`: its members,
/// looked up as members alone.
template <typename T, typename = void>
struct StreamMemberTakes : std::false_type {};
template <typename T>
struct StreamMemberTakes<
    T, std::void_t<decltype(std::declval<QIMFLPTracesStream&>().operator<<(
           std::declval<const T&>()))> > : std::true_type {};

/// True when `std::ostream << value` compiles for a `const T& value`.
template <typename T, typename = void>
struct OstreamTakes : std::false_type {};
template <typename T>
struct OstreamTakes<T, std::void_t<decltype(std::declval<std::ostream&>()
                                            << std::declval<const T&>())> >
    : std::true_type {};

/// The types that the stream writes as std::ostream writes them: classes
/// and enums (scoped ones, the others convert to int) that std::ostream
/// takes and that none of the stream's own insertions takes, so that a
/// value of those keeps the text it has always had.
template <typename T>
struct WrittenAsOstreamWrites
    : std::conjunction<std::disjunction<std::is_class<T>, std::is_union<T>,
                                        std::is_enum<T> >,
                       std::negation<StreamMemberTakes<T> >, OstreamTakes<T> > {
};

/// `Type` itself, in a place where a call deduces no template argument.
template <typename Type>
struct NonDeduced {
  using type = Type;
};

/// A format flag of std::ios_base, `std::hex` say, in a place where a call
/// deduces no template argument.
template <typename IosBase>
struct FormatFlag {
  using type = IosBase& (*)(IosBase&);
};

/// DeferredPiece's `write` for a manipulator of std::ostream: what it
/// writes on a fresh std::ostream.
template <typename Manipulator>
void WriteManipulated(const void* manipulator, std::string& text) {
  std::ostringstream out;
  (*static_cast<const Manipulator*>(manipulator))(out);
  text = out.str();
}

/// DeferredPiece's `write` for a value of `T`: its text as the type's own
/// `operator<<` writes it on a fresh std::ostream; a std::string_view's
/// bytes as they are.
template <typename T>
void WriteAsOstreamWrites(const void* value, std::string& text) {
  const T& typed = *static_cast<const T*>(value);
  if constexpr (std::is_same<T, std::string_view>::value) {
    text.assign(typed.data(), typed.size());
  } else {
    std::ostringstream out;
    out << typed;
    text = out.str();
  }
}

}  // namespace qimflp

/// `std::endl` ends the line, as `endl` does. `std::flush` does nothing: a
/// line goes out whole at its end, and never before. Any other manipulator
/// of std::ostream (`std::ends`, one's own) is called on a fresh
/// std::ostream only when the stream takes a piece, and what it wrote is
/// the piece, up to its first NUL. A null manipulator returns the stream
/// untouched. A template, whose one parameter is deduced from nothing: with
/// `using namespace std;` in force, `<< endl` names both `endl`s, each of
/// which fits one insertion, and overload resolution then takes the
/// stream's own, the non-template member.
template <typename Ostream = std::ostream>
QIMFLPTracesStream& operator<<(
    QIMFLPTracesStream& stream,
    typename qimflp::NonDeduced<Ostream& (*)(Ostream&)>::type manipulator) {
  using Manipulator = Ostream& (*)(Ostream&);
  if (manipulator == nullptr) return stream;
  if (manipulator == static_cast<Manipulator>(std::endl)) return ::endl(stream);
  if (manipulator == static_cast<Manipulator>(std::flush)) return stream;
  return stream << QIMFLPTracesStream::DeferredPiece{
             &qimflp::WriteManipulated<Manipulator>, &manipulator};
}

/// Refuses the format flags of std::ios_base (`std::hex`, `std::fixed`,
/// `std::boolalpha`, ...): each value is formatted on a fresh std::ostream,
/// so that a flag would change nothing. A template deduced from nothing, as
/// the manipulators' insertion above, so that it is one static assertion.
template <typename IosBase = std::ios_base>
QIMFLPTracesStream& operator<<(
    QIMFLPTracesStream& stream,
    typename qimflp::FormatFlag<IosBase>::type /*flag*/) {
  static_assert(!std::is_same<IosBase, IosBase>::value,
                "std::hex, std::fixed and the other std::ios_base flags "
                "change nothing here: each value is formatted on a fresh "
                "std::ostream. Insert the text instead, made with a "
                "std::ostringstream: `std::ostringstream hex; hex << "
                "std::hex << n; ... << hex.str()`");
  return stream;
}

/// Writes the value as "%g" prints it, as a `double`: the `double` nearest
/// it.
inline QIMFLPTracesStream& operator<<(QIMFLPTracesStream& stream,
                                      long double value) {
  return stream << static_cast<double>(value);
}

/// Writes "0x0", as a null address of any other type.
inline QIMFLPTracesStream& operator<<(QIMFLPTracesStream& stream,
                                      std::nullptr_t /*null*/) {
  return stream << static_cast<const void*>(nullptr);
}

/// Writes the text that `operator<<(std::ostream&, const T&)` gives of
/// `value` (a std::string_view's bytes), up to its first NUL, for the
/// types of qimflp::WrittenAsOstreamWrites; the value is formatted, and
/// its `operator<<` called, only when the stream takes the piece. Formats
/// on a fresh std::ostream each time: no format setting carries over
/// (`std::setprecision(3)` writes nothing and changes nothing).
template <typename T, typename = std::enable_if_t<
                          qimflp::WrittenAsOstreamWrites<T>::value> >
QIMFLPTracesStream& operator<<(QIMFLPTracesStream& stream, const T& value) {
  return stream << QIMFLPTracesStream::DeferredPiece{
             &qimflp::WriteAsOstreamWrites<T>, std::addressof(value)};
}

#endif  // C++17
#endif  // TRACES_QIMFLPTRACESSTREAM_H
