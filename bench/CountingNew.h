// The heap allocation count of the benchmark program, kept by its own
// global operator new.
#ifndef BENCH_COUNTINGNEW_H
#define BENCH_COUNTINGNEW_H

namespace qimbench {

/// The number of operator new calls the calling thread has made so far.
long long AllocationsOfThisThread() noexcept;

}  // namespace qimbench

#endif  // BENCH_COUNTINGNEW_H
