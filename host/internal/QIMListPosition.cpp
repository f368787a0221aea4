/*
 * Turns a position counting from 1 into an index from 0: with size 3, position 3 gives 2, while 0
 * and 4 throw.
 */
#include "internal/QIMListPosition.h"

#include <stdexcept>
#include <string>

namespace qimhost {

std::size_t IndexOf(int position, std::size_t size, const char* list) {
  if (position < 1 || static_cast<std::size_t>(position) > size) {
    throw std::out_of_range(std::string(list) + ": position " +
                            std::to_string(position) + " outside 1.." +
                            std::to_string(size));
  }
  return static_cast<std::size_t>(position) - 1;
}

}  // namespace qimhost
