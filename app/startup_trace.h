#pragma once

class QWidget;

// The times of a start's steps, for the harness that measures it
// (bench/startup_run): with VANDREL_STARTUP_TRACE set in the environment,
// each step writes "startup: <step> <ns>" to standard error, the time on
// the system's monotonic clock, which the harness reads as well. Without
// it nothing is written and nothing is watched.
namespace startup_trace
{

bool on();
// A step reached now.
void mark(const char *step);
// "drawn" once `window` has first been drawn on its screen, with the
// number of lines its log view holds then.
void watch(QWidget *window);

} // namespace startup_trace
