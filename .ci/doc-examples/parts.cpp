// A fragment about the parts of a tree: a loop over them.
#include <string>
#include <vector>

#include "QIMFLPTraceMacros.h"
// @includes

struct Part {
  std::string name;
  int id;
};

int main() {
  const std::vector<Part> parts{{"wheel", 1}, {"axle", 2}};
  // @example
}
