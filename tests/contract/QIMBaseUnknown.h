// QIMBaseUnknown: the base of the host's objects that smart references hold.
#ifndef TESTS_CONTRACT_QIMBASEUNKNOWN_H
#define TESTS_CONTRACT_QIMBASEUNKNOWN_H

/// An object of the host. The module only passes pointers to one on to
/// smart references: it calls none of its operations, and neither makes nor
/// destroys one.
class QIMBaseUnknown {
 public:
  QIMBaseUnknown(const QIMBaseUnknown&) = delete;
  QIMBaseUnknown& operator=(const QIMBaseUnknown&) = delete;
  ~QIMBaseUnknown() = delete;
};

#endif  // TESTS_CONTRACT_QIMBASEUNKNOWN_H
