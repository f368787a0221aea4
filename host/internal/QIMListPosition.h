// The position rule shared by the host's lists.
#ifndef HOST_INTERNAL_QIMLISTPOSITION_H
#define HOST_INTERNAL_QIMLISTPOSITION_H

#include <cstddef>

namespace qimhost {

/// The index of `position` (counting from 1) in a list of `size` elements;
/// throws std::out_of_range, naming `list`, outside 1..size.
std::size_t IndexOf(int position, std::size_t size, const char* list);

}  // namespace qimhost

#endif  // HOST_INTERNAL_QIMLISTPOSITION_H
