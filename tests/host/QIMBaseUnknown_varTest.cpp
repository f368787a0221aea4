/*
 * Checks how the counted references QIMBaseUnknown_var and QIMILumParm_var keep an object alive
 * and let it go. The fake objects record their deletion in a CallLog, so an empty log means some
 * reference still holds the object. Each log is declared before the references, because the
 * objects may still write to it when those go out of scope.
 */
#include "QIMBaseUnknown_var.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QIMILumParm_var.h"
#include "support/KnowledgeFakes.h"

namespace {

using qimtest::CallLog;
using qimtest::FakeParm;
using qimtest::NotAParm;
using Strings = std::vector<std::string>;

TEST(QIMBaseUnknown_varTest, ObjectLivesWhileAReferenceHoldsIt) {
  CallLog log;
  auto* object = new FakeParm("p", "v", &log);
  {
    QIMBaseUnknown_var first(object);
    EXPECT_FALSE(!first);
    {
      const QIMBaseUnknown_var copy(first);  // NOLINT(performance-*)
      QIMBaseUnknown_var assigned;
      assigned = copy;
      QIMBaseUnknown_var& same = assigned;
      assigned = same;  // self-assignment keeps the object
      QIMBaseUnknown_var moved(std::move(assigned));
      // A moved-from reference is null.
      EXPECT_TRUE(
          !assigned);  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
      EXPECT_EQ(first.operator->(), moved.operator->());
      // AddRef returns the new count, so the three references above plus this one give 4. The
      // Release below must pair with it, or the object would outlive its last reference.
      EXPECT_EQ(4UL, object->AddRef());  // first, copy, moved, and this one
      object->Release();
    }
    // The inner references are gone, so this drops the last one and deletes the object here. The
    // repeated check after the block shows that leaving the scope doesn't delete it twice.
    first = QIMBaseUnknown_var();
    EXPECT_EQ(Strings{"p"}, log.deleted);
  }
  EXPECT_EQ(Strings{"p"}, log.deleted);
}

TEST(QIMBaseUnknown_varTest, CopyOfAnInterfaceReferenceCastsItsObject) {
  CallLog log;
  const QIMILumParm_var parameter(new FakeParm("p", "v", &log));
  const QIMILumParm_var other(new NotAParm(&log));
  const QIMILumParm_var nothing(nullptr);
  EXPECT_FALSE(!QIMILumParm_var(parameter));
  EXPECT_TRUE(!QIMILumParm_var(other));
  EXPECT_TRUE(!QIMILumParm_var(nothing));
  EXPECT_STREQ("p", parameter->GetLabelText());
  // The cast dropped its reference, not the element's.
  EXPECT_EQ(Strings{}, log.deleted);
  QIMILumParm_var assigned(parameter);
  assigned = other;
  EXPECT_TRUE(!assigned);
}

TEST(QIMBaseUnknown_varTest, CountsAreThreadSafe) {
  CallLog log;
  // The four threads make 40000 copies in total. A lost increment could delete the object while
  // shared still holds it.
  const QIMBaseUnknown_var shared(new FakeParm("p", "v", &log));
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 10000; ++i) {
        const QIMBaseUnknown_var copy(shared);  // NOLINT(performance-*)
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(Strings{}, log.deleted);
}

}  // namespace
