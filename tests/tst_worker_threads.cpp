// Threads that Qt did not start, as the link's, the journal's and the
// loader's are, use Qt's regular expressions and end; the program then ends
// too. With MinGW's runtime and Qt's regex JIT, such a thread crashed as it
// ended, or left a lock held on which the exit of the program hung (which
// CTest reports as a timeout).

#include "protocol/command_set.h"

#include <QRegularExpression>
#include <QtTest>

#include <thread>
#include <vector>

class TestWorkerThreads : public QObject
{
    Q_OBJECT

private slots:
    void threadsThatMatchedEnd();
};

void TestWorkerThreads::threadsThatMatchedEnd()
{
    std::vector<std::thread> workers;
    std::vector<int> matches(4, 0);
    for (size_t t = 0; t < matches.size(); ++t) {
        workers.emplace_back([t, &matches] {
            const QRegularExpression answer(QStringLiteral("^([A-Z][A-Z0-9]*) [+-][0-9]{5}$"));
            for (int i = 0; i < 200; ++i) {
                if (answer.match(QStringLiteral("SP +%1").arg(i, 5, 10, QLatin1Char('0')))
                        .hasMatch())
                    ++matches[t];
            }
            // And the way the link recognises an answer.
            if (command_set(CommandSet::PP).answer.match(QStringLiteral("TI +02500")).hasMatch())
                ++matches[t];
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    for (const int count : matches)
        QCOMPARE(count, 201);
}

QTEST_GUILESS_MAIN(TestWorkerThreads)
#include "tst_worker_threads.moc"
