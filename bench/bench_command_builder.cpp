// The command builder reads a typed PB value. Text longer than any value
// needs is refused before conversion, so a pasted run of 32,767 digits costs
// what a short value costs; it once took seconds of long division.
#include "protocol/command_frames.h"

#include <benchmark/benchmark.h>

namespace
{
const QString vSP = QStringLiteral("0x00 - vSP");

void typedValue(benchmark::State &state)
{
    const QString value = QStringLiteral("25.5");
    for (auto _ : state)
        benchmark::DoNotOptimize(build_pb_command(vSP, PbFormat::Dec, false, value));
}

void pastedDigits(benchmark::State &state)
{
    const QString value(static_cast<qsizetype>(state.range(0)), QLatin1Char('9'));
    for (auto _ : state)
        benchmark::DoNotOptimize(build_pb_command(vSP, PbFormat::Dec, false, value));
    state.SetComplexityN(state.range(0));
}
} // namespace

BENCHMARK(typedValue);
BENCHMARK(pastedDigits)->Arg(20)->Arg(21)->Arg(3000)->Arg(32767)->Complexity();
BENCHMARK_MAIN();
