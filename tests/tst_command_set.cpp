// The records of the command sets: how each checks a typed command,
// completes it to a frame, recognises what a request addresses and what an
// answer names, ends and colours its lines in the log, and which builder
// page composes it.

#include "log/line_colour.h"
#include "log/logrender.h"
#include "protocol/command_set.h"

#include <QtTest>

Q_DECLARE_METATYPE(CommandSet)
Q_DECLARE_METATYPE(Framing)

class TestCommandSet : public QObject
{
    Q_OBJECT

private slots:
    void records();
    void record_data();
    void record();
    void check_data();
    void check();
    void frame_data();
    void frame();
    void requestName_data();
    void requestName();
    void answerName_data();
    void answerName();
    void lineEnd_data();
    void lineEnd();
    void colourRules();
};

void TestCommandSet::records()
{
    // One record per set, in the order in which their rules apply.
    const std::vector<CommandSetRecord> &sets = command_sets();
    QCOMPARE(sets.size(), size_t(3));
    QCOMPARE(sets[0].id, CommandSet::PB);
    QCOMPARE(sets[1].id, CommandSet::LAI);
    QCOMPARE(sets[2].id, CommandSet::PP);
    for (const CommandSetRecord &set : sets) {
        QCOMPARE(command_set(set.id).name, set.name);
        QCOMPARE(command_set_of_page(set.builderPage), &set);
        // A set's patterns are valid expressions of the log dialect.
        for (const QString &pattern : set.framePatterns + set.valuePatterns)
            QVERIFY2(is_valid_expression(pattern), qPrintable(pattern));
        QVERIFY(set.start.isValid());
        QVERIFY(set.request.isValid());
        QVERIFY(set.answer.isValid());
    }
    QVERIFY(!command_set_of_page(3));
    QVERIFY(!command_set_of_page(-1));
    // The builder opens on the first set of the window's choice.
    QCOMPARE(first_command_set(Framing::PbPp).id, CommandSet::PB);
    QCOMPARE(first_command_set(Framing::Lai).id, CommandSet::LAI);
}

void TestCommandSet::record_data()
{
    QTest::addColumn<CommandSet>("set");
    QTest::addColumn<QString>("name");
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<QString>("terminator");
    QTest::addColumn<bool>("checksum");
    QTest::addColumn<QString>("unsolicited");
    QTest::addColumn<int>("builderPage");
    QTest::newRow("PB") << CommandSet::PB << "PB" << Framing::PbPp << "\r\n" << false << "" << 0;
    QTest::newRow("LAI") << CommandSet::LAI << "LAI" << Framing::Lai << "\r" << true << "" << 1;
    QTest::newRow("PP") << CommandSet::PP << "PP" << Framing::PbPp << "\r\n" << false << "TI" << 2;
}

void TestCommandSet::record()
{
    QFETCH(CommandSet, set);
    QFETCH(QString, name);
    QFETCH(Framing, framing);
    QFETCH(QString, terminator);
    QFETCH(bool, checksum);
    QFETCH(QString, unsolicited);
    QFETCH(int, builderPage);
    const CommandSetRecord &record = command_set(set);
    QCOMPARE(record.id, set);
    QCOMPARE(record.name, name);
    QCOMPARE(record.framing, framing);
    QCOMPARE(record.terminator, terminator);
    QCOMPARE(record.checksum, checksum);
    QCOMPARE(record.unsolicited, unsolicited);
    QCOMPARE(record.builderPage, builderPage);
}

void TestCommandSet::check_data()
{
    // The set a typed command belongs to under the window's choice; empty
    // when the window refuses it.
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("set");
    const auto row = [](const char *name, Framing framing, const QString &command,
                        const char *set) {
        QTest::newRow(name) << framing << command << QString::fromLatin1(set);
    };
    // PB: "{" under "PB / PP".
    row("PB frame under PB/PP", Framing::PbPp, "{M00****", "PB");
    row("PB anything after the brace", Framing::PbPp, "{", "PB");
    row("PB frame under LAI", Framing::Lai, "{M00****", "");
    // LAI: "[" under "LAI".
    row("LAI frame under LAI", Framing::Lai, "[M01V07C6", "LAI");
    row("LAI frame under PB/PP", Framing::PbPp, "[M01V07C6", "");
    row("LAI blank start", Framing::Lai, " [M01", "");
    // PP: a word character under "PB / PP".
    row("PP command under PB/PP", Framing::PbPp, "SP?", "PP");
    row("PP digit start", Framing::PbPp, "1abc", "PP");
    row("PP underscore start", Framing::PbPp, "_x", "PP");
    row("PP non-latin letter", Framing::PbPp, QString::fromUtf8("\u00c4x"), "PP");
    row("PP command under LAI", Framing::Lai, "SP?", "");
    row("PP blank start", Framing::PbPp, " SP?", "");
    // Nothing fits an empty command.
    row("empty under PB/PP", Framing::PbPp, "", "");
    row("empty under LAI", Framing::Lai, "", "");
}

void TestCommandSet::check()
{
    QFETCH(Framing, framing);
    QFETCH(QString, command);
    QFETCH(QString, set);
    const CommandSetRecord *found = command_set_of(command, framing);
    QCOMPARE(found ? found->name : QString(), set);
    if (found)
        QVERIFY(found->fits(command));
}

void TestCommandSet::frame_data()
{
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("checkSum");
    QTest::addColumn<QString>("frame");
    // PB and PP end in CR LF whatever "Check Sum" says.
    QTest::newRow("PB") << Framing::PbPp << "{M00****" << false << "{M00****\r\n";
    QTest::newRow("PB, Check Sum ticked") << Framing::PbPp << "{M00****" << true << "{M00****\r\n";
    QTest::newRow("PP") << Framing::PbPp << "SP@ +02500" << false << "SP@ +02500\r\n";
    QTest::newRow("PP, Check Sum ticked") << Framing::PbPp << "SP?" << true << "SP?\r\n";
    // LAI: the checksum when ticked, then CR.
    QTest::newRow("LAI") << Framing::Lai << "[M01V07C6" << false << "[M01V07C6\r";
    QTest::newRow("LAI, Check Sum ticked") << Framing::Lai << "[M01V07" << true << "[M01V07C6\r";
    QTest::newRow("LAI request, Check Sum ticked")
        << Framing::Lai << "[M01G0D******" << true << "[M01G0D******C0\r";
    // A command the window would refuse ends as the choice's first set.
    QTest::newRow("unchecked under PB/PP") << Framing::PbPp << " x" << true << " x\r\n";
    QTest::newRow("unchecked under LAI") << Framing::Lai << "abc" << true << "abc26\r";
}

void TestCommandSet::frame()
{
    QFETCH(Framing, framing);
    QFETCH(QString, command);
    QFETCH(bool, checkSum);
    QFETCH(QString, frame);
    QCOMPARE(complete_frame(command, framing, checkSum), frame);
    if (const CommandSetRecord *set = command_set_of(command, framing))
        QCOMPARE(set->frame(command, checkSum), frame);
}

void TestCommandSet::requestName_data()
{
    // The command a request addresses; an empty name for no form of the set.
    QTest::addColumn<CommandSet>("set");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("name");
    const auto row = [](const char *name, CommandSet set, const char *frame,
                        const char *addressed) {
        QTest::newRow(name) << set << QString::fromLatin1(frame) << QString::fromLatin1(addressed);
    };
    row("PB request", CommandSet::PB, "{M00****\r\n", "00");
    row("PB extended", CommandSet::PB, "{M00********", "00");
    row("PB write", CommandSet::PB, "{M000A28\r\n", "00");
    row("PB lower-case address", CommandSet::PB, "{M0a****", "0A");
    row("PB answer is no request", CommandSet::PB, "{S0009C4\r\n", "");
    row("PB not hexadecimal", CommandSet::PB, "{Mx0****", "");
    row("LAI verify", CommandSet::LAI, "[M01V07C6\r", "01V");
    row("LAI device information", CommandSet::LAI, "[M01T1301F601F401FC63", "01T");
    row("LAI lower-case identifier", CommandSet::LAI, "[M01v07", "");
    row("LAI answer is no request", CommandSet::LAI, "[S01V07CC\r", "");
    row("PP request", CommandSet::PP, "SP?\r\n", "SP");
    row("PP lower case", CommandSet::PP, "sp?", "SP");
    row("PP write", CommandSet::PP, "SP2@ +02500\r\n", "SP2");
    row("PP no sign", CommandSet::PP, "SP +02500\r\n", "");
    row("PP digit start", CommandSet::PP, "1SP?", "");
    row("PP pb frame", CommandSet::PP, "{M00****", "");
}

void TestCommandSet::requestName()
{
    QFETCH(CommandSet, set);
    QFETCH(QString, frame);
    QFETCH(QString, name);
    QCOMPARE(command_set(set).request_name(frame).value_or(QString()), name);
    // The sets' forms do not overlap: the one that has it names it.
    const std::optional<Addressee> addressee = request_addressee(frame);
    if (!name.isEmpty())
        QVERIFY(addressee == Addressee({set, name}));
    else
        QVERIFY(!addressee || addressee->set != set);
}

void TestCommandSet::answerName_data()
{
    // The command an answer names, and whether it comes unasked.
    QTest::addColumn<CommandSet>("set");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("unsolicited");
    QTest::newRow("PB answer") << CommandSet::PB << "{S0009C4\r\n"
                               << "00" << false;
    QTest::newRow("PB extended") << CommandSet::PB << "{S00000009C4"
                                 << "00" << false;
    QTest::newRow("PB lower case") << CommandSet::PB << "{S0a09c4\r\n"
                                   << "0A" << false;
    QTest::newRow("PB six digits") << CommandSet::PB << "{S0009C4AB\r\n"
                                   << "" << false;
    QTest::newRow("PB cut off") << CommandSet::PB << "{S00"
                                << "" << false;
    QTest::newRow("PB request") << CommandSet::PB << "{M00****\r\n"
                                << "" << false;
    QTest::newRow("LAI answer") << CommandSet::LAI << "[S01V07CC\r"
                                << "01V" << false;
    QTest::newRow("LAI device information")
        << CommandSet::LAI << "[S01T1A\"LAB 7\"\"A-99\"\"3.1\"2B\r"
        << "01T" << false;
    QTest::newRow("LAI request") << CommandSet::LAI << "[M01V07C6\r"
                                 << "" << false;
    QTest::newRow("PP answer") << CommandSet::PP << "SP +02500\r\n"
                               << "SP" << false;
    QTest::newRow("PP telegram") << CommandSet::PP << "TI +02350\r\n"
                                 << "TI" << true;
    QTest::newRow("PP four digits") << CommandSet::PP << "SP +0250\r\n"
                                    << "" << false;
    QTest::newRow("PP lower case") << CommandSet::PP << "sp +02500\r\n"
                                   << "" << false;
    QTest::newRow("PP error text") << CommandSet::PP << "ERR 12\r\n"
                                   << "" << false;
}

void TestCommandSet::answerName()
{
    QFETCH(CommandSet, set);
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(bool, unsolicited);
    QCOMPARE(command_set(set).answer_name(line).value_or(QString()), name);
    const std::optional<Addressee> addressee = answer_addressee(line);
    if (!name.isEmpty()) {
        QVERIFY(addressee == Addressee({set, name}));
        QCOMPARE(is_unsolicited(*addressee), unsolicited);
    } else {
        QVERIFY(!addressee || addressee->set != set);
    }
}

void TestCommandSet::lineEnd_data()
{
    // An entry as the log writes it, and a buffer line in the raw view: a
    // frame ending in a lone CR gets an LF in the buffer that the raw view
    // takes away again.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("raw");
    QTest::newRow("PB frame") << "{M00****\r\n"
                              << "{M00****\r\n"
                              << R"(b'1.500       sent:     {M00****\r\n')";
    QTest::newRow("PB answer") << "{S0009C4\r\n"
                               << "{S0009C4\r\n"
                               << R"(b'1.500       sent:     {S0009C4\r\n')";
    QTest::newRow("LAI frame") << "[M01V07C6\r"
                               << "[M01V07C6\r\n"
                               << R"(b'1.500       sent:     [M01V07C6\r')";
    QTest::newRow("LAI answer") << "[S01V07CC\r"
                                << "[S01V07CC\r\n"
                                << R"(b'1.500       sent:     [S01V07CC\r')";
    QTest::newRow("LAI without checksum") << "[M01G0DX\r"
                                          << "[M01G0DX\r"
                                          << R"(b'1.500       sent:     [M01G0DX\r')";
    QTest::newRow("CR before the frame") << "\r[S01V07CC"
                                         << "\r[S01V07CC"
                                         << R"(b'1.500       sent:     \r[S01V07CC')";
    QTest::newRow("PP command") << "SP?\r\n"
                                << "SP?\r\n"
                                << R"(b'1.500       sent:     SP?\r\n')";
    QTest::newRow("PP telegram") << "TI +02350\r\n"
                                 << "TI +02350\r\n"
                                 << R"(b'1.500       sent:     TI +02350\r\n')";
}

void TestCommandSet::lineEnd()
{
    QFETCH(QString, text);
    QFETCH(QString, entry);
    QFETCH(QString, raw);
    QCOMPARE(has_lone_cr_frame_end(text), entry != text);
    // The quick look before the expression never passes over such a frame.
    if (entry != text)
        QVERIFY(may_have_lone_cr_frame_end(text.toLatin1()));
    QCOMPARE(lai_line_ending(text), entry);
    QCOMPARE(raw_line(sent_line(1.5, text)), raw);
}

void TestCommandSet::colourRules()
{
    // After the time and the sent command: the frames of every set, then
    // the values of every set, each in the order of the records.
    QStringList fromRecords;
    for (const CommandSetRecord &set : command_sets())
        fromRecords += set.framePatterns;
    for (const CommandSetRecord &set : command_sets())
        fromRecords += set.valuePatterns;
    const QList<Rule> rules = standard_rules();
    QCOMPARE(fromRecords.size(), 7);
    for (qsizetype i = 0; i < fromRecords.size(); ++i) {
        QCOMPARE(rules.at(2 + i).pattern, fromRecords.at(i));
        QCOMPARE(rules.at(2 + i).style, i < 3 ? Style::Command : Style::Value);
    }
}

QTEST_GUILESS_MAIN(TestCommandSet)
#include "tst_command_set.moc"
