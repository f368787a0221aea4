// A fragment that defines CountParts, over a tree of parts.
#include <cstddef>
#include <vector>

#include "QIMFLPTraceScope.h"
// @includes

using Tree = std::vector<int>;

// @example

int main() { return static_cast<int>(CountParts(Tree{1, 2})); }
