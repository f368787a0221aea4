// What the module does about fork(). Not installed.
#ifndef TRACES_INTERNAL_QIMFLPFORKHOOK_H
#define TRACES_INTERNAL_QIMFLPFORKHOOK_H

namespace qimflp {

/// Has the child of every later fork() drop the rest of the lines that
/// its thread had open (DarkenOpenLines). Called as each thread maps its
/// table; registers once.
void HandleFork() noexcept;

}  // namespace qimflp

#endif  // TRACES_INTERNAL_QIMFLPFORKHOOK_H
