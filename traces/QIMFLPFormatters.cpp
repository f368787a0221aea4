// The knowledge object formatters of the services template. They only build
// text: nothing here writes to a stream.
#include "QIMBRExtraParameters.h"
#include "QIMFLPTracesServices.h"
#include "QIMIAdpEnvironment.h"
#include "QIMILumParm_var.h"
#include "QIMListValQIMILumParm_var.h"

namespace {

// Appends "[label : value]" when the element is a parameter. Each piece goes
// in before the next host call, so a call that throws leaves the text as
// far as it got.
void AppendEntry(QIMUnicodeString& text, const QIMILumParm_var& element) {
  // The copy is the cast: null unless the element's object is a parameter.
  const QIMILumParm_var parameter(element);  // NOLINT(performance-*)
  if (!parameter) return;
  text += "[";
  text += parameter->GetLabelText();
  text += " : ";
  text += parameter->GetValueText();
  text += "]";
}

}  // namespace

template <class T>
QIMUnicodeString QIMFLPAbstractTracesServices<T>::BrParamatersToString(
    QIMBRExtraParameters* parameters) {
  if (parameters == nullptr) return QIMUnicodeString("NULL");
  QIMUnicodeString text = "BrId [" + parameters->GetBRId();
  text += "] BrOperationDetail [";
  text += parameters->GetOperationDetail();
  text += "] OperationID [";
  text += parameters->GetOperationID();
  text += "] BrAttributesValue";
  const QIMListValQIMILumParm_var* const attributes =
      parameters->ListOfAttributesValues();
  if (attributes == nullptr) return text;
  // Size() is read again before each element: a host call may change it.
  for (int position = 1; position <= attributes->Size(); ++position) {
    AppendEntry(text, (*attributes)[position]);
  }
  return text;
}

template <class T>
QIMUnicodeString QIMFLPAbstractTracesServices<T>::QIMLumParmListToString(
    QIMListValQIMILumParm_var& list) {
  if (list.Size() == 0) return QIMUnicodeString("[No Attributes]");
  QIMUnicodeString text;
  for (int position = 1; position <= list.Size(); ++position) {
    QIMILumParm_var& element = list[position];
    AppendEntry(text, element);
  }
  return text;
}

template <class T>
QIMUnicodeString QIMFLPAbstractTracesServices<T>::QIMIAdpEnvironmentToString(
    QIMIAdpEnvironment* environment) {
  QIMUnicodeString text;
  if (environment == nullptr) return QIMUnicodeString("NULL");
  environment->GetEnvironmentText(text);
  return text;
}

template <class T>
QIMUnicodeString QIMFLPAbstractTracesServices<T>::QIMITypeToString(
    QIMIType_var type) {
  // The reference is the call's own: it is released with the call.
  if (!type) return QIMUnicodeString("NULL_var");
  return type->GetTypeText();
}

template QIMFLP_EXPORT_TEMPLATE QIMUnicodeString
QIMFLPAbstractTracesServices<QIMFLPTracesServices>::BrParamatersToString(
    QIMBRExtraParameters*);
template QIMFLP_EXPORT_TEMPLATE QIMUnicodeString
QIMFLPAbstractTracesServices<QIMFLPTracesServices>::QIMLumParmListToString(
    QIMListValQIMILumParm_var&);
template QIMFLP_EXPORT_TEMPLATE QIMUnicodeString
QIMFLPAbstractTracesServices<QIMFLPTracesServices>::QIMIAdpEnvironmentToString(
    QIMIAdpEnvironment*);
template QIMFLP_EXPORT_TEMPLATE QIMUnicodeString
    QIMFLPAbstractTracesServices<QIMFLPTracesServices>::QIMITypeToString(
        QIMIType_var);
