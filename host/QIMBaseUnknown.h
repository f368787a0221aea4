// QIMBaseUnknown: the base of the host's reference-counted objects.
#ifndef HOST_QIMBASEUNKNOWN_H
#define HOST_QIMBASEUNKNOWN_H

#include <atomic>

#include "QIMHostExport.h"

/// An object that lives while references hold it. Counts are thread-safe.
/// Objects are made with `new` and a count of 0; the release of the last
/// reference deletes them.
class QIMHOST_API QIMBaseUnknown {
 public:
  QIMBaseUnknown(const QIMBaseUnknown&) = delete;
  QIMBaseUnknown& operator=(const QIMBaseUnknown&) = delete;

  /// Adds a reference; returns the new count.
  unsigned long AddRef();
  /// Drops a reference, deleting the object with the last one; returns the
  /// new count.
  unsigned long Release();

 protected:
  QIMBaseUnknown();
  virtual ~QIMBaseUnknown();

 private:
  std::atomic<unsigned long> references_;
};

#endif  // HOST_QIMBASEUNKNOWN_H
