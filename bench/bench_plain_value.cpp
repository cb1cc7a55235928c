// The plain-value redraw decodes the whole view on every redraw. The first
// description did one replace-all per frame found, so its cost grows with
// frames times text; the one-pass decoder grows with the text alone.
#include "literal_plain_value.h"
#include "log/logrender.h"
#include "protocol/PBDefinitions.h"
#include "protocol/plain_value.h"
#include "reference_render.h"

#include <QRegularExpression>

#include <benchmark/benchmark.h>

namespace
{
// One exchange is two log lines: a request or write command and its answer.
QString makeView(int lines)
{
    static const char *const addresses[] = {"00", "01", "03", "05", "0A", "0F",
                                            "1B", "3C", "4D", "59", "0D", "77"};
    QString log;
    double t = 0;
    for (int i = 0; i < lines / 2; ++i) {
        t += 1.25;
        const QString address = QString::fromLatin1(addresses[i % 12]);
        const int raw = (i * 7919) % 0x10000;
        QString value = QStringLiteral("%1").arg(raw, 4, 16, QLatin1Char('0')).toUpper();
        if (i % 5 == 0)
            value = QStringLiteral("0000") + value;
        const QString command = i % 3 == 0
                                    ? QStringLiteral("{M") + address + value
                                    : QStringLiteral("{M") + address + QStringLiteral("****");
        log += sent_line(t, command + QStringLiteral("\r\n"));
        log += received_line(t + 0.042,
                             QStringLiteral("{S") + address + value + QStringLiteral("\r\n"));
    }
    RenderOptions options;
    return reference::render_view(log, options);
}

void onePass(benchmark::State &state)
{
    const QString view = makeView(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(plain_value(view));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}

void literal(benchmark::State &state)
{
    const QString view = makeView(static_cast<int>(state.range(0)));
    QString result;
    for (auto _ : state) {
        result = literalPlainValue(view);
        benchmark::DoNotOptimize(result);
    }
    // The comparison is a check, not a figure: it stays out of the timing.
    if (result != plain_value(view))
        state.SkipWithError("the two decoders disagree");
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetComplexityN(state.range(0));
}
} // namespace

// Lines of the log view; 100,000 lines are 50,000 exchanges. The literal
// decoder takes minutes at 100,000 lines, so that size runs only when
// VANDREL_BENCH_FULL_LITERAL is set.
int main(int argc, char **argv)
{
    benchmark::RegisterBenchmark("onePass", onePass)
        ->Arg(1000)
        ->Arg(4000)
        ->Arg(10000)
        ->Arg(20000)
        ->Arg(100000)
        ->Unit(benchmark::kMillisecond)
        ->Complexity(benchmark::oN);
    benchmark::internal::Benchmark *slow = benchmark::RegisterBenchmark("literal", literal)
                                               ->Arg(1000)
                                               ->Arg(4000)
                                               ->Arg(10000)
                                               ->Arg(20000);
    if (qEnvironmentVariableIsSet("VANDREL_BENCH_FULL_LITERAL"))
        slow->Arg(100000);
    slow->Unit(benchmark::kMillisecond)->Iterations(1)->Complexity(benchmark::oNSquared);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
