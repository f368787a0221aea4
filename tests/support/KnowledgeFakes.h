// Small objects of the host's knowledge interfaces, for tests and the demo.
#ifndef TESTS_SUPPORT_KNOWLEDGEFAKES_H
#define TESTS_SUPPORT_KNOWLEDGEFAKES_H

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "QIMBaseUnknown.h"
#include "QIMIAdpEnvironment.h"
#include "QIMILumParm.h"
#include "QIMIType.h"
#include "QIMListValQIMILumParm_var.h"

namespace qimtest {

/// Notes every host call made on the fakes, and which fakes were deleted.
struct CallLog {
  std::vector<std::string> calls;
  std::vector<std::string> deleted;
};

/// Records its own deletion in the log.
class Tracked : public virtual QIMBaseUnknown {
 public:
  Tracked(std::string name, CallLog* log) : name_(std::move(name)), log_(log) {}

 protected:
  ~Tracked() override {
    if (log_ != nullptr) log_->deleted.push_back(name_);
  }
  void note(const std::string& call) const {
    if (log_ != nullptr) log_->calls.push_back(call + " " + name_);
  }

 private:
  std::string name_;
  CallLog* log_;
};

/// A parameter with a label and a value. A label "throw" makes GetLabelText
/// throw; `onValue` runs when the value is asked for.
class FakeParm : public QIMILumParm, public Tracked {
 public:
  FakeParm(const std::string& label, const std::string& value,
           CallLog* log = nullptr,
           QIMListValQIMILumParm_var* growOnValue = nullptr)
      : Tracked(label, log), label_(label), value_(value), grow_(growOnValue) {}

  QIMUnicodeString GetLabelText() override {
    note("label");
    if (label_ == "throw") throw std::runtime_error("host failure");
    return label_.c_str();
  }
  QIMUnicodeString GetValueText() override {
    note("value");
    // The host may change the list while it is being read.
    if (grow_ != nullptr) {
      QIMListValQIMILumParm_var* list = grow_;
      grow_ = nullptr;
      list->Append(new FakeParm("late", "9"));
    }
    return value_.c_str();
  }

 private:
  std::string label_;
  std::string value_;
  QIMListValQIMILumParm_var* grow_;
};

/// An object that is not a parameter (nor a type).
class NotAParm : public Tracked {
 public:
  explicit NotAParm(CallLog* log = nullptr) : Tracked("other", log) {}
};

/// An environment that appends its text, or writes nothing when it has none.
class FakeEnvironment : public QIMIAdpEnvironment {
 public:
  explicit FakeEnvironment(std::string text) : text_(std::move(text)) {}
  int GetEnvironmentText(QIMUnicodeString& text) override {
    if (!text_.empty()) text += text_.c_str();
    return 0;
  }

 private:
  std::string text_;
};

class FakeType : public QIMIType, public Tracked {
 public:
  FakeType(const std::string& text, CallLog* log = nullptr)
      : Tracked(text, log), text_(text) {}
  QIMUnicodeString GetTypeText() override { return text_.c_str(); }

 private:
  std::string text_;
};

}  // namespace qimtest

#endif  // TESTS_SUPPORT_KNOWLEDGEFAKES_H
