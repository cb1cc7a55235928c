#pragma once

// Log lines written by hand for the tests that read the log's text: a time
// field, "sent:" or "received:", the frame and CR LF.

#include "log/logrender.h"

#include <QString>

namespace loglines
{

inline QString line(double seconds, const char *what, const char *text)
{
    return format_time_field(seconds) + QLatin1String("  ") + QLatin1String(what) +
           QLatin1String(text) + QLatin1String("\r\n");
}
inline QString sent(double seconds, const char *frame)
{
    return line(seconds, "sent:     ", frame);
}
inline QString received(double seconds, const char *answer)
{
    return line(seconds, "received: ", answer);
}

} // namespace loglines
