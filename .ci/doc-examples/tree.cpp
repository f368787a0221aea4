// A fragment about a tree of parts: CountParts and a tree to count.
#include <cstddef>
#include <vector>

#include "QIMFLPTraceScope.h"
// @includes

using Tree = std::vector<int>;

std::size_t CountParts(const Tree& tree);

int main() {
  const Tree tree{1, 2, 3};
  // @example
}

std::size_t CountParts(const Tree& tree) { return tree.size(); }
