/*
 * Derives from the services class to reach `_pStream`, then exposes that pointer and a line
 * written through it.
 */
#include "support/StreamConsumer.h"

#include "QIMFLPTracesServices.h"

namespace {

struct ConsumerServices : QIMFLPTracesServices {
  static QIMFLPTracesStream* Stream() { return _pStream; }
};

}  // namespace

QIMFLPTracesStream* ConsumerStream() { return ConsumerServices::Stream(); }

void ConsumerWriteLine() {
  *ConsumerServices::Stream() << "from another library" << endl;
}
