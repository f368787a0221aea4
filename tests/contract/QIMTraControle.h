// QIMTraControle: the host's trace control, with the operations the module
// may call.
#ifndef TESTS_CONTRACT_QIMTRACONTROLE_H
#define TESTS_CONTRACT_QIMTRACONTROLE_H

/// The level settings in force for the channel of a name.
class QIMTraControle {
 public:
  /// The control of the channel `name`, whose text may be released as soon
  /// as the constructor returns.
  explicit QIMTraControle(const char* name);
  ~QIMTraControle();

  QIMTraControle(const QIMTraControle&) = delete;
  QIMTraControle& operator=(const QIMTraControle&) = delete;

  // Neither bound is const on the host: a control the module reads is not
  // const either.

  /// The lowest level that the channel shows.
  int TraGetLevelMin();
  /// The highest level that the channel shows.
  int TraGetLevelMax();
};

#endif  // TESTS_CONTRACT_QIMTRACONTROLE_H
