// Must not compile: a format flag of std::ios_base would change nothing,
// since each value is formatted on a fresh std::ostream; the stream
// refuses it in one static assertion.
#include <ios>

#include "QIMFLPTracesServices.h"

void WriteIt() {
  QIMFLPAbstractTracesServices<QIMFLPTracesServices>::TraWarning("m")
      << std::hex << 255 << endl;
}
