// Export annotations of the QIMHost library.
#ifndef HOST_QIMHOSTEXPORT_H
#define HOST_QIMHOSTEXPORT_H

#if defined(_WIN32)
#if defined(QIMHOST_BUILDING_DLL)
#define QIMHOST_API __declspec(dllexport)
#else
#define QIMHOST_API __declspec(dllimport)
#endif
#else
#define QIMHOST_API __attribute__((visibility("default")))
#endif

#endif  // HOST_QIMHOSTEXPORT_H
