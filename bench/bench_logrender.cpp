// Rendering the whole log is done on every redraw; these figures show how
// it scales with the log's length.
#include "log/logrender.h"
#include "reference_render.h"

#include <benchmark/benchmark.h>

namespace
{
// Builds lines / 2 pairs: a sent line, then its reply 42 ms later, with pairs 5 s apart. An odd
// count loses one line, so 1001 gives 500 pairs and 1000 lines.
QString makeLog(int lines)
{
    QString log;
    for (int i = 0; i < lines / 2; ++i) {
        const double t = i * 5.0;
        log += sent_line(t, QStringLiteral("{M00****\r\n"));
        log += received_line(t + 0.042, QStringLiteral("{S0009C4\r\n"));
    }
    return log;
}

void renderPlain(benchmark::State &state)
{
    const QString log = makeLog(static_cast<int>(state.range(0)));
    RenderOptions options;
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::render_view(log, options));
    // Items are the requested line count per iteration, so the items-per-second figure reads as
    // lines rendered per second.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void renderWithoutTimestamps(benchmark::State &state)
{
    const QString log = makeLog(static_cast<int>(state.range(0)));
    RenderOptions options;
    // Only the timestamps option differs from renderPlain, so the gap between the two figures is
    // what the timestamps cost.
    options.timestamps = false;
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::render_view(log, options));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void renderRaw(benchmark::State &state)
{
    const QString log = makeLog(static_cast<int>(state.range(0)));
    RenderOptions options;
    // Same log with raw output, to compare against the decoded view.
    options.raw = true;
    for (auto _ : state)
        benchmark::DoNotOptimize(reference::render_view(log, options));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
} // namespace

// Each case runs at 1000 and 100000 lines to show how rendering scales with length, and is
// reported in milliseconds.
BENCHMARK(renderPlain)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(renderWithoutTimestamps)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(renderRaw)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
