#include "base/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

void forbidCoreDumps() noexcept
{
    // Not dumpable: no core file whatever the limit or the kernel's core pattern says (a pipe to a
    // crash collector included), and /proc/PID belongs to root.
    ::prctl(PR_SET_DUMPABLE, 0L, 0L, 0L, 0L);
    // A core limit of 0 as well, for a kernel that ignores the flag for some dump path.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}
