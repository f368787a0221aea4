// A shared library that links only the module and reaches its default
// stream the way a derived services class of another module does.
#ifndef TESTS_SUPPORT_STREAMCONSUMER_H
#define TESTS_SUPPORT_STREAMCONSUMER_H

#include "QIMFLPTracesStream.h"

#if defined(_WIN32) && defined(STREAMCONSUMER_BUILDING_DLL)
#define STREAMCONSUMER_API __declspec(dllexport)
#elif defined(_WIN32)
#define STREAMCONSUMER_API __declspec(dllimport)
#else
#define STREAMCONSUMER_API __attribute__((visibility("default")))
#endif

/// The stream the module's services write to, as `_pStream` shows it here.
STREAMCONSUMER_API QIMFLPTracesStream* ConsumerStream();

/// Writes "from another library" and ends the line, through `_pStream`.
STREAMCONSUMER_API void ConsumerWriteLine();

#endif  // TESTS_SUPPORT_STREAMCONSUMER_H
