#include "app/platform/process_group.h"

#include <QProcess>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace process_group
{

void lead_own_group(QProcess &process)
{
    // setpgid is safe between fork and exec.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void end_group(const QProcess &process)
{
    // The group's ID is the script's process ID. The system hands that ID
    // to no other process while the script is unreaped or anything of its
    // group lives, so the signal reaches only what the script started. A
    // child that left the group on purpose (setsid, setpgid) is out of reach.
    const qint64 group = process.processId();
    if (group > 0)
        ::kill(-static_cast<pid_t>(group), SIGKILL);
}

} // namespace process_group
