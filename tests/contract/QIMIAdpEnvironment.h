// QIMIAdpEnvironment: the host's interface of an environment.
#ifndef TESTS_CONTRACT_QIMIADPENVIRONMENT_H
#define TESTS_CONTRACT_QIMIADPENVIRONMENT_H

#include "QIMUnicodeString.h"

/// An environment of the knowledge model, handed to the module by pointer.
class QIMIAdpEnvironment {
 public:
  QIMIAdpEnvironment(const QIMIAdpEnvironment&) = delete;
  QIMIAdpEnvironment& operator=(const QIMIAdpEnvironment&) = delete;
  ~QIMIAdpEnvironment() = delete;

  /// Writes a text describing the environment into `text`. The module
  /// ignores the result.
  virtual int GetEnvironmentText(QIMUnicodeString& text) = 0;
};

#endif  // TESTS_CONTRACT_QIMIADPENVIRONMENT_H
