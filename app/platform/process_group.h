#pragma once

// The process group of a script: the script leads one of its own, so that
// "kill" and closing the window end everything it started, not the
// interpreter alone. Each platform has its own file,
// process_group_<platform>.cpp.

class QProcess;

namespace process_group
{

// Before the process starts: it will lead a group of its own.
void lead_own_group(QProcess &process);
// Ends every process of the group that the running process leads; the
// caller then kills the process itself.
void end_group(const QProcess &process);

} // namespace process_group
