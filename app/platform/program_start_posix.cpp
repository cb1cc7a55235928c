/*
 * Reads argv as locally encoded text, and writes through C stdio, flushing each write so --help
 * and --version appear at once.
 */
#include "app/platform/program_start.h"

#include <cstdio>

namespace program_start
{

QStringList arguments(int argc, char *argv[])
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(QString::fromLocal8Bit(argv[i]));
    return list;
}

void print(const QString &text, bool error)
{
    std::FILE *out = error ? stderr : stdout;
    std::fputs(text.toLocal8Bit().constData(), out);
    std::fflush(out);
}

} // namespace program_start
