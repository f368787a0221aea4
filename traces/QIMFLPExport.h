// Export annotations of the QIMFLPDebugTraces module.
#ifndef TRACES_QIMFLPEXPORT_H
#define TRACES_QIMFLPEXPORT_H

// QIMFLP_API marks classes, functions and data of the module's interface.
// The explicit instantiation of the services template takes
// QIMFLP_TEMPLATE_API on its `extern template` declaration and
// QIMFLP_EXPORT_TEMPLATE on its definition. MSVC exports an instantiation
// from its definition; MinGW's g++ ignores the attribute there and takes it
// from the declaration.
#if defined(_WIN32)
#if defined(QIMFLP_BUILDING_DLL)
#define QIMFLP_API __declspec(dllexport)
#if defined(__MINGW32__)
#define QIMFLP_TEMPLATE_API __declspec(dllexport)
#define QIMFLP_EXPORT_TEMPLATE
#else
#define QIMFLP_TEMPLATE_API
#define QIMFLP_EXPORT_TEMPLATE __declspec(dllexport)
#endif
#else
#define QIMFLP_API __declspec(dllimport)
#define QIMFLP_TEMPLATE_API __declspec(dllimport)
#define QIMFLP_EXPORT_TEMPLATE
#endif
#else
#define QIMFLP_API __attribute__((visibility("default")))
#define QIMFLP_TEMPLATE_API QIMFLP_API
#define QIMFLP_EXPORT_TEMPLATE
#endif

#endif  // TRACES_QIMFLPEXPORT_H
