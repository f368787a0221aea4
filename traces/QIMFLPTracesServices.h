// QIMFLPAbstractTracesServices and QIMFLPTracesServices: the static trace
// services of the product structure module.
#ifndef TRACES_QIMFLPTRACESSERVICES_H
#define TRACES_QIMFLPTRACESSERVICES_H

#include <string>
#include <string_view>
#include <type_traits>

#include "QIMFLPExport.h"
#include "QIMFLPTracesStream.h"
#include "QIMIType_var.h"
#include "QIMString.h"
#include "QIMUnicodeString.h"

class QIMBRExtraParameters;
class QIMFLPTracesServices;
class QIMIAdpEnvironment;
class QIMListValQIMILumParm_var;

namespace qimflp {

/// Lets a service's template through for a message held as a std::string,
/// a std::string_view or any text that converts to std::string_view, but
/// not for one that converts to QIMUnicodeString (a literal, a `char*`):
/// that one takes the service itself.
template <typename Text>
using IfStdText = std::enable_if_t<
    std::is_convertible<const Text&, std::string_view>::value &&
    !std::is_convertible<const Text&, QIMUnicodeString>::value>;

/// The message as the services take it: its text up to its first NUL.
template <typename Text>
QIMUnicodeString MessageText(const Text& message) {
  if constexpr (std::is_same<Text, std::string>::value) {
    return QIMUnicodeString(message.c_str());
  } else {
    return QIMUnicodeString(std::string(std::string_view(message)).c_str());
  }
}

}  // namespace qimflp

/// The trace services, all static, writing to the module's default stream
/// (channel "FLPTRACES"), and the formatters that render host knowledge
/// objects as one-line text for them. A trace line is one call that writes a
/// header, then insertions into the stream it returns, then `endl`:
///
///   QIMFLPTracesServices::TraWarning("m") << 3 << endl;
///   // [FLPTRACES] - 24-01-31 09:05:07 - WARNING - m - 3
///
/// The template has exactly one instantiation, made and exported by the
/// module: QIMFLPAbstractTracesServices<QIMFLPTracesServices>.
template <class T>
class QIMFLPAbstractTracesServices {
 public:
  /// Level-setting services: set the stream's level (ERROR 500, WARNING 400,
  /// VERBOSE 200, DEBUG 300; TraInfo and TraEntryMessage write DEBUG at 300)
  /// and, when that level is shown, write the header with its label and
  /// the message tail. The level stays set even when nothing is written.
  static QIMFLPTracesStream& TraError(QIMUnicodeString message);
  static QIMFLPTracesStream& TraWarning(QIMUnicodeString message);
  static QIMFLPTracesStream& TraVerbose(QIMUnicodeString message);
  static QIMFLPTracesStream& TraDebug(QIMUnicodeString message);
  static QIMFLPTracesStream& TraInfo(QIMUnicodeString message);
  static QIMFLPTracesStream& TraEntryMessage(QIMUnicodeString message);

  /// The level-setting services for a std::string or std::string_view
  /// message (see qimflp::IfStdText), as they are for its text up to its
  /// first NUL. Templates, defined here: the module's instantiation of the
  /// class leaves them out, so that the module exports nothing more.
  template <typename Text, typename = qimflp::IfStdText<Text>>
  static QIMFLPTracesStream& TraError(const Text& message) {
    return TraError(qimflp::MessageText(message));
  }
  template <typename Text, typename = qimflp::IfStdText<Text>>
  static QIMFLPTracesStream& TraWarning(const Text& message) {
    return TraWarning(qimflp::MessageText(message));
  }
  template <typename Text, typename = qimflp::IfStdText<Text>>
  static QIMFLPTracesStream& TraVerbose(const Text& message) {
    return TraVerbose(qimflp::MessageText(message));
  }
  template <typename Text, typename = qimflp::IfStdText<Text>>
  static QIMFLPTracesStream& TraDebug(const Text& message) {
    return TraDebug(qimflp::MessageText(message));
  }
  template <typename Text, typename = qimflp::IfStdText<Text>>
  static QIMFLPTracesStream& TraInfo(const Text& message) {
    return TraInfo(qimflp::MessageText(message));
  }
  template <typename Text, typename = qimflp::IfStdText<Text>>
  static QIMFLPTracesStream& TraEntryMessage(const Text& message) {
    return TraEntryMessage(qimflp::MessageText(message));
  }

  /// Header-only services: write the header with their label and " - ", at
  /// whatever level the stream holds; they neither set nor test a level.
  static QIMFLPTracesStream& TraError();
  static QIMFLPTracesStream& TraWarning();
  static QIMFLPTracesStream& TraDebug();
  static QIMFLPTracesStream& TraInfo();

  /// Writes the header with the label of `level` (below 0 or above 999
  /// counts as 300), then the message tail, at the stream's level.
  static QIMFLPTracesStream& Trace(int level, QIMUnicodeString message);
  /// Trace for a std::string or std::string_view message, as the
  /// level-setting services take one.
  template <typename Text, typename = qimflp::IfStdText<Text>>
  static QIMFLPTracesStream& Trace(int level, const Text& message) {
    return Trace(level, qimflp::MessageText(message));
  }

  /// Writes a function entry line ("... - INFO >>> f ") or exit line
  /// ("... - INFO <<< f returns [r] ", or without the returns part when
  /// `returned` is empty), labelled as Trace labels `level`.
  static QIMFLPTracesStream& TraceEntryExit(unsigned char isEntry, int level,
                                            QIMUnicodeString function,
                                            QIMString returned);

  /// 1 when `level` lies in the range the channel shows now, whether or not
  /// the channel is active.
  static unsigned char IsActive(int level);
  /// 1 when the channel is active, whatever its range.
  static unsigned char IsActive();

  /// "INFO", "VERBOSE", "DEBUG", "WARNING" or "ERROR" for 100 to 500; empty
  /// for any other level.
  static QIMString GetTraceLevelAsString(int level);
  /// The local time as "YY-MM-DD hh:mm:ss".
  static QIMUnicodeString GetTimeAsString();

  /// "BrId [id] BrOperationDetail [detail] OperationID [op]
  /// BrAttributesValue" followed directly by "[label : value]" for each
  /// attribute that is a parameter; "NULL" for null parameters.
  static QIMUnicodeString BrParamatersToString(
      QIMBRExtraParameters* parameters);
  /// "[label : value]" for each element that is a parameter, with no blank
  /// between; "[No Attributes]" for an empty list.
  static QIMUnicodeString QIMLumParmListToString(
      QIMListValQIMILumParm_var& list);
  /// The text the environment gives of itself; "NULL" for a null one.
  static QIMUnicodeString QIMIAdpEnvironmentToString(
      QIMIAdpEnvironment* environment);
  /// The text the type gives of itself; "NULL_var" for a null reference.
  static QIMUnicodeString QIMITypeToString(QIMIType_var type);

  /// The class holds no data: assignment does nothing.
  QIMFLPAbstractTracesServices& operator=(
      const QIMFLPAbstractTracesServices& other);
  QIMFLPAbstractTracesServices& operator=(
      QIMFLPAbstractTracesServices&& other) noexcept;

 protected:
  /// The module's default stream, from the moment the module is mapped;
  /// never changed.
  static QIMFLPTracesStream* _pStream;
};

extern template class QIMFLP_TEMPLATE_API
    QIMFLPAbstractTracesServices<QIMFLPTracesServices>;

/// The services' concrete class; callers write
/// QIMFLPTracesServices::TraDebug(...).
class QIMFLP_API QIMFLPTracesServices
    : public QIMFLPAbstractTracesServices<QIMFLPTracesServices> {
 public:
  /// The class holds no data: assignment does nothing.
  QIMFLPTracesServices& operator=(const QIMFLPTracesServices& other);
  QIMFLPTracesServices& operator=(QIMFLPTracesServices&& other) noexcept;
};

/// The module's marker: 1 whenever the module is loaded.
extern "C" QIMFLP_API int ARVENOR_ZUL2_INTERNAL_QIMFLPDebugTraces();

#endif  // TRACES_QIMFLPTRACESSERVICES_H
