// Qt's regular expressions keep a JIT stack per thread in a thread_local with
// a destructor. With MinGW's runtime that destructor runs after the thread's
// thread_local storage has been freed: a worker thread that matched crashes
// as it ends, or, when that happens inside the runtime's thread detach, it
// leaves a lock held on which the program's exit then waits forever. Without
// Qt's JIT that stack is never made. The log's colouring patterns keep their
// JIT: their stack belongs to the pattern, not to the thread.
//
// Built into every program that links the core, so this runs before main
// and before any pattern is matched.

#include <QByteArray>
#include <QtGlobal>

namespace
{

struct QtRegexJitOff {
    QtRegexJitOff() { qputenv("QT_ENABLE_REGEXP_JIT", QByteArray("0")); }
};

const QtRegexJitOff qtRegexJitOff;

} // namespace
