#include "app/platform/process_group.h"

#include <QObject>
#include <QPointer>
#include <QProcess>

#include <windows.h>

// Windows has no process groups; a job object holds the script and
// everything it starts, and ending the job ends them all. The script is
// created suspended and put into its job before its first instruction, so
// not even a child it starts at once escapes.

namespace
{

// Lives on the process object: the job of its current run, and where
// CreateProcess leaves the new process's handles.
class Job : public QObject
{
public:
    explicit Job(QProcess *process) : QObject(process)
    {
        setObjectName(QStringLiteral("vandrelScriptJob"));
    }
    ~Job() override { release(); }

    void release()
    {
        if (job)
            CloseHandle(job);
        job = nullptr;
    }
    // Right after CreateProcess, before the script runs.
    void adopt()
    {
        release();
        if (!created)
            return;
        job = CreateJobObjectW(nullptr, nullptr);
        if (job && !AssignProcessToJobObject(job, created->hProcess))
            release();
        ResumeThread(created->hThread);
        created = nullptr;
    }

    HANDLE job = nullptr;
    PROCESS_INFORMATION *created = nullptr;
};

Job *jobOf(const QProcess &process)
{
    return process.findChild<Job *>(QStringLiteral("vandrelScriptJob"), Qt::FindDirectChildrenOnly);
}

} // namespace

namespace process_group
{

void lead_own_group(QProcess &process)
{
    if (jobOf(process))
        return;
    auto *job = new Job(&process);
    process.setCreateProcessArgumentsModifier([job](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_SUSPENDED;
        job->created = arguments->processInformation;
    });
    // QProcess reports Running synchronously, straight after CreateProcess
    // succeeded and before it says "started".
    QObject::connect(&process, &QProcess::stateChanged, job, [job](QProcess::ProcessState state) {
        if (state == QProcess::Running)
            job->adopt();
        else if (state == QProcess::NotRunning)
            job->created = nullptr;
    });
}

void end_group(const QProcess &process)
{
    Job *job = jobOf(process);
    if (job && job->job)
        TerminateJobObject(job->job, 1);
}

} // namespace process_group
