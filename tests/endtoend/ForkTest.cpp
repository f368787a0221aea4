// Threads that trace while their process forks.
#include "endtoend/EndToEnd.h"

namespace qimtest {
namespace {

#if !defined(_WIN32)
TEST(ForkTest, ForkedChildKeepsTracing) {
  // Four threads keep writing while the main thread forks eight children,
  // one after the other; each child writes 100 lines and one left
  // unfinished, which its exit writes. The lines go to a pipe, standard
  // output, so that standard error is free for the child's report (and for
  // what a sanitizer has to say about a forked child).
  const ChildResult result =
      RunTraceChild({"fork", "8", "100"},
                    {"QIM_TRACE=FLPTRACES", "QIM_TRACE_FILE=/dev/stdout"});
  EXPECT_EQ(0, result.exitCode);
  LineCounts expected;
  for (int child = 0; child < 8; ++child) {
    expected["c" + std::to_string(child)] = 101;
  }
  // "tN wrote COUNT" for each thread, then how the children ended.
  bool childrenExited = false;
  for (const std::string& line : SplitLines(result.err)) {
    const std::size_t wrote = line.find(" wrote ");
    if (line[0] == 't' && wrote != std::string::npos) {
      expected[line.substr(0, wrote)] = std::stoi(line.substr(wrote + 7));
    }
    childrenExited = childrenExited || line == "8 children exited with 0";
  }
  EXPECT_TRUE(childrenExited) << result.err;
  LineCounts counts;
  EXPECT_TRUE(WholeLinesInOrder(result.out, kWarningHead, counts));
  EXPECT_EQ(expected, counts);
  EXPECT_EQ(12U, counts.size());
}

TEST(ForkTest, ForkedChildShowsItsOwnThreadId) {
  // The main thread's id is the process's: the parent's lines show the
  // parent's, the child's line the child's, though the thread that forked
  // had learnt its id before.
  const ChildResult result = RunTraceChild(
      {"fork-after-a-line"}, {"QIM_TRACE=FLPTRACES,+details=thread"});
  EXPECT_EQ(0, result.exitCode);
  const std::string parent = std::to_string(result.pid);
  const std::string child = result.out.substr(result.out.find(' ') + 1);
  const std::string line = "[FLPTRACES] - TIME - ";
  EXPECT_EQ(line + parent + " - WARNING - parent - 1\n" + line +
                child.substr(0, child.find('\n')) + " - WARNING - child - 1\n" +
                line + parent + " - WARNING - parent - 2\n",
            MaskTime(result.err))
      << result.out;
}
#endif

}  // namespace
}  // namespace qimtest
