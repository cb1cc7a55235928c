/*
 * Pins the PB command table pbCommands and the lookup find_pb_command to fixed expectations, so
 * any edit to a row shows up here. The structural checks come first: 93 rows with strictly
 * ascending pbIDs from 0x00 to 0x77. Together with the 27 absent ids, those rows cover all 120 ids
 * in that span. Next come the rules for each column: zero factors only in pairs, differing factor
 * pairs only for temperatures and flows, the 65535 maxV marker, unit-to-code pairs, and flags and
 * texts. Data-driven tests then look rows up by id, including gaps and ids out of range, and
 * compare whole rows field by field.
 */
#include "protocol/PBDefinitions.h"

#include <QtTest>

#include <cstring>
#include <iterator>

namespace
{

// Linear scan by exact name. It returns a pointer into pbCommands for the first match, or nullptr
// when no row has that name, so callers check it before dereferencing.
const PBCommand *byName(const char *name)
{
    for (const PBCommand &c : pbCommands)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

// Collects the names of accepted rows in table order, which is ascending pbID, so the expected
// lists below must be written in that order for QCOMPARE to pass.
QStringList namesWhere(bool (*pred)(const PBCommand &))
{
    QStringList out;
    for (const PBCommand &c : pbCommands)
        if (pred(c))
            out << QString::fromUtf8(c.name);
    return out;
}

} // namespace

class TestPBDefinitions : public QObject
{
    Q_OBJECT

private slots:
    void countAndEnds();
    void ascendingAndUnique();
    void absentAddresses();
    void bitSetRows();
    void rowsWithoutRange();
    void factorsThatDiffer();
    void factorValues();
    void morvikCounts();
    void unitsAndCodes();
    void flagsAndTexts();
    void sharedDisplayName();
    void find_data();
    void find();
    void fullRow_data();
    void fullRow();
};

void TestPBDefinitions::countAndEnds()
{
    // The declared count and the array's own length must both be 93, so the two can never drift
    // apart unnoticed.
    QCOMPARE(pbCommandCount, std::size_t(93));
    QCOMPARE(std::size(pbCommands), std::size_t(93));
    QCOMPARE(pbCommands[0].pbID, 0x00);
    QCOMPARE(QByteArray(pbCommands[0].name), "vSP");
    QCOMPARE(pbCommands[pbCommandCount - 1].pbID, 0x77);
    QCOMPARE(QByteArray(pbCommands[pbCommandCount - 1].name), "vPowProcess");
}

void TestPBDefinitions::ascendingAndUnique()
{
    QSet<QByteArray> names;
    for (std::size_t i = 0; i < pbCommandCount; ++i) {
        const PBCommand &c = pbCommands[i];
        QVERIFY(c.pbID >= 0 && c.pbID <= 255);
        // Strictly ascending order against the previous row also rules out duplicate ids, so only
        // the names need the set.
        if (i > 0)
            QVERIFY2(pbCommands[i - 1].pbID < c.pbID, c.name);
        QVERIFY2(c.name[0] == 'v', c.name);
        QVERIFY2(!names.contains(c.name), c.name);
        names.insert(c.name);
    }
}

void TestPBDefinitions::absentAddresses()
{
    // The 27 ids between 0x00 and 0x77 that have no row. 120 ids minus these 27 gives the 93 rows
    // counted in countAndEnds, so the two tests cross-check each other.
    const QList<int> absent = {0x0D, 0x0E, 0x10, 0x11, 0x27, 0x28, 0x29, 0x2A, 0x2B,
                               0x2F, 0x32, 0x36, 0x37, 0x38, 0x39, 0x3B, 0x45, 0x46,
                               0x47, 0x57, 0x5D, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};
    QList<int> missing;
    // For each of the 120 ids, all rows are scanned, so missing ids come out in ascending order,
    // as in the list above.
    for (int id = 0x00; id <= 0x77; ++id) {
        bool present = false;
        for (const PBCommand &c : pbCommands)
            present = present || c.pbID == id;
        if (!present)
            missing << id;
    }
    QCOMPARE(missing, absent);
}

void TestPBDefinitions::bitSetRows()
{
    const QStringList expected = {"vStatus1",  "vKeyLock",        "vCITM",    "vCETM",
                                  "vPowCon",   "vNivCont",        "vStatus2", "vBlDwn",
                                  "vAirPurge", "vCtrlPumpPresSrc"};
    // Filtering with OR and with AND gives the same list only if no row has exactly one zero
    // factor, so zero factors always come in pairs.
    QCOMPARE(namesWhere([](const PBCommand &c) { return c.factor_std == 0 || c.factor_ext == 0; }),
             expected);
    QCOMPARE(namesWhere([](const PBCommand &c) { return c.factor_std == 0 && c.factor_ext == 0; }),
             expected);
}

void TestPBDefinitions::rowsWithoutRange()
{
    const QStringList expected = {"vStatus1", "vSNRL",  "vSNRH",        "vPowCon",
                                  "vStatus2", "vBlDwn", "vBlowDownPos", "vAirPurge"};
    // Only these rows use 65535 as maxV. Every other row keeps both limits within -32767..32767,
    // with minV not above maxV.
    QCOMPARE(namesWhere([](const PBCommand &c) { return c.maxV == 65535; }), expected);
    for (const PBCommand &c : pbCommands) {
        QVERIFY2(c.minV >= -32767 && c.minV <= 32767, c.name);
        QVERIFY2(c.maxV == 65535 || (c.maxV >= -32767 && c.maxV <= 32767), c.name);
        QVERIFY2(c.minV <= c.maxV, c.name);
    }
}

void TestPBDefinitions::factorsThatDiffer()
{
    // Temperatures are 0.01/0.001 °C, three volume flows 0.1/0.001 l/min.
    for (const PBCommand &c : pbCommands) {
        // Rows with equal factors pass. Each differing pair must match one of the two accepted
        // shapes below.
        if (c.factor_std == c.factor_ext)
            continue;
        const bool temperature = c.factor_std == 0.01 && c.factor_ext == 0.001 &&
                                 (std::strcmp(c.unit, "°C") == 0 || std::strcmp(c.unit, "K") == 0);
        const bool flow =
            c.factor_std == 0.1 && c.factor_ext == 0.001 && std::strcmp(c.unit, "l/min") == 0;
        QVERIFY2(temperature || flow, c.name);
    }
    // Exactly these three rows carry l/min, in this order.
    QCOMPARE(namesWhere([](const PBCommand &c) { return std::strcmp(c.unit, "l/min") == 0; }),
             (QStringList{"vFluidFlow", "vFluidFlowSet", "vTFlowVal"}));
    // These two rows have 0.01 in both columns, so the differing-factor loop skips them; they are
    // pinned here by name.
    for (const char *name : {"vKpProc", "vDistFeedVPC"}) {
        const PBCommand *c = byName(name);
        QVERIFY(c);
        QCOMPARE(c->factor_std, 0.01);
        QCOMPARE(c->factor_ext, 0.01);
    }
}

void TestPBDefinitions::factorValues()
{
    // QList::contains compares doubles with ==, which holds because the table uses these same
    // literals.
    const QList<double> allowed = {0, 1, 0.1, 0.01, 0.001};
    for (const PBCommand &c : pbCommands) {
        QVERIFY2(allowed.contains(c.factor_std), c.name);
        QVERIFY2(allowed.contains(c.factor_ext), c.name);
        QVERIFY2((c.factor_std == 0) == (c.factor_ext == 0), c.name);
    }
}

void TestPBDefinitions::morvikCounts()
{
    QMap<QByteArray, int> counts;
    for (const PBCommand &c : pbCommands)
        ++counts[c.morvik];
    // 53 + 24 + 14 + 2 = 93, so every row carries one of these four values and no other value
    // appears.
    const QMap<QByteArray, int> expected = {
        {"MORVIK_ALVETH", 53}, {"MORVIK_BRONIK", 24}, {"MORVIK_CELDAR", 14}, {"MORVIK_DUVRAN", 2}};
    QCOMPARE(counts, expected);
}

void TestPBDefinitions::unitsAndCodes()
{
    // A unit missing from this map fails the contains check before its code is compared, and the
    // degree check below pins the encoding of the first row's unit.
    const QMap<QByteArray, QByteArray> codes = {
        {"°C", "CEL"},   {"mbar", "MBR"},  {"W", "WTT"}, {"%", "P1"},  {"s", "SEC"},
        {"l/min", "L2"}, {"1/min", "RPM"}, {"K", "KEL"}, {"d", "DAY"}, {"", ""}};
    for (const PBCommand &c : pbCommands) {
        QVERIFY2(codes.contains(c.unit), c.name);
        QCOMPARE(QByteArray(c.unece), codes.value(c.unit));
    }
    // The degree sign is stored as UTF-8.
    QCOMPARE(QByteArray(pbCommands[0].unit), QByteArray("\xC2\xB0"
                                                        "C"));
}

void TestPBDefinitions::flagsAndTexts()
{
    int readonly = 0;
    for (const PBCommand &c : pbCommands) {
        // Every row must be flagged dvMorvik and visible and must carry a non-null, non-empty
        // display name and description. Only the read-only flag varies, and it is set on 22 rows.
        QVERIFY2(c.dvMorvik, c.name);
        QVERIFY2(c.visible, c.name);
        QVERIFY2(c.displayname && *c.displayname, c.name);
        QVERIFY2(c.description && *c.description, c.name);
        readonly += c.readonly ? 1 : 0;
    }
    QCOMPARE(readonly, 22);
}

void TestPBDefinitions::sharedDisplayName()
{
    // 0x00 vSP and 0x71 vSPT are separate rows that share one display name but have different
    // descriptions, so a display name does not identify a row.
    const PBCommand *sp = find_pb_command(0x00);
    const PBCommand *spt = find_pb_command(0x71);
    QVERIFY(sp && spt);
    QCOMPARE(QByteArray(spt->name), "vSPT");
    QCOMPARE(QByteArray(sp->displayname), "Setpoint,temperature controller");
    QCOMPARE(QByteArray(spt->displayname), QByteArray(sp->displayname));
    QVERIFY(std::strcmp(sp->description, spt->description) != 0);
}

void TestPBDefinitions::find_data()
{
    QTest::addColumn<int>("pbID");
    QTest::addColumn<QByteArray>("name");

    // Rows on both sides of gaps catch a lookup that shifts at a gap: 0x0C is vBDHeat and 0x0F is
    // vNiv, around the absent 0x0D and 0x0E.
    QTest::newRow("first") << 0x00 << QByteArray("vSP");
    QTest::newRow("before a gap") << 0x0C << QByteArray("vBDHeat");
    QTest::newRow("after a gap") << 0x0F << QByteArray("vNiv");
    QTest::newRow("middle") << 0x4D << QByteArray("vFluidFlow");
    QTest::newRow("after the last gap") << 0x69 << QByteArray("vTFlowMode");
    QTest::newRow("last") << 0x77 << QByteArray("vPowProcess");
    // An empty name means no row is expected. Ids in gaps, just past 0x77, 0xFF, negative ids and
    // ids above a byte must all give nullptr.
    QTest::newRow("absent 0x0D") << 0x0D << QByteArray();
    QTest::newRow("absent 0x2B") << 0x2B << QByteArray();
    QTest::newRow("absent 0x57") << 0x57 << QByteArray();
    QTest::newRow("absent 0x68") << 0x68 << QByteArray();
    QTest::newRow("past the end") << 0x78 << QByteArray();
    QTest::newRow("0xFF") << 0xFF << QByteArray();
    QTest::newRow("negative") << -1 << QByteArray();
    QTest::newRow("too large") << 0x100 << QByteArray();
}

void TestPBDefinitions::find()
{
    QFETCH(int, pbID);
    QFETCH(QByteArray, name);

    const PBCommand *c = find_pb_command(pbID);
    if (name.isEmpty()) {
        QVERIFY(c == nullptr);
        return;
    }
    QVERIFY(c);
    QCOMPARE(c->pbID, pbID);
    QCOMPARE(QByteArray(c->name), name);
    // The result must point into pbCommands itself, not to a copy.
    QVERIFY(c >= pbCommands && c < pbCommands + pbCommandCount);
}

void TestPBDefinitions::fullRow_data()
{
    QTest::addColumn<int>("pbID");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("morvik");
    QTest::addColumn<double>("factorStd");
    QTest::addColumn<double>("factorExt");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<QByteArray>("unece");
    QTest::addColumn<int>("minV");
    QTest::addColumn<int>("maxV");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<QByteArray>("displayname");
    QTest::addColumn<QByteArray>("description");

    // Each row streams every column in the order declared above. Factors are written as doubles,
    // even 0.0 and 1.0, because QTest requires the streamed type to match the double column.
    QTest::newRow("vSP") << 0x00 << QByteArray("vSP") << QByteArray("MORVIK_ALVETH") << 0.01
                         << 0.001 << QByteArray("°C") << QByteArray("CEL") << -151 << 500 << false
                         << QByteArray("Setpoint,temperature controller")
                         << QByteArray("The setpoint is used by the temperature controller. For "
                                       "OPC UA communication, use 0x71/vSPT instead.");
    // A bit-set row: both factors 0, empty unit and code, range 0..3.
    QTest::newRow("vCITM bit set") << 0x18 << QByteArray("vCITM") << QByteArray("MORVIK_BRONIK")
                                   << 0.0 << 0.0 << QByteArray() << QByteArray() << 0 << 3 << false
                                   << QByteArray("Internal temperature actual value setting mode")
                                   << QByteArray("Activate, deactivate or query operating mode "
                                                 "for setting the internal temperature.");
    QTest::newRow("vFluidFlow") << 0x4D << QByteArray("vFluidFlow") << QByteArray("MORVIK_BRONIK")
                                << 0.1 << 0.001 << QByteArray("l/min") << QByteArray("L2") << 0
                                << 1000 << true << QByteArray("Thermal fluid volume flow")
                                << QByteArray(
                                       "Current measured value of the thermal fluid volume flow.");
    QTest::newRow("vTEAlarmLo typo kept")
        << 0x54 << QByteArray("vTEAlarmLo") << QByteArray("MORVIK_ALVETH") << 0.01 << 0.001
        << QByteArray("°C") << QByteArray("CEL") << -151 << 500 << false
        << QByteArray("Lower alarm limit,process temperature")
        << QByteArray("Set and quer lower alarm limit for the process temperature.");
    // The escaped quotes in the description must match the stored text byte for byte.
    QTest::newRow("vPowHi quotes") << 0x6E << QByteArray("vPowHi") << QByteArray("MORVIK_BRONIK")
                                   << 1.0 << 1.0 << QByteArray("W") << QByteArray("WTT") << -32767
                                   << 32767 << true << QByteArray("Current power (high bytes)")
                                   << QByteArray("The currently resulting power of the thermostat "
                                                 "in watts. Use this together with command "
                                                 "\"vPow\".");
    QTest::newRow("last") << 0x77 << QByteArray("vPowProcess") << QByteArray("MORVIK_BRONIK") << 1.0
                          << 1.0 << QByteArray("W") << QByteArray("WTT") << -32767 << 32767 << true
                          << QByteArray("Current process power")
                          << QByteArray("The currently calculated power to the process "
                                        "(calculated from thermofluid flow and temperature "
                                        "difference).");
}

void TestPBDefinitions::fullRow()
{
    QFETCH(int, pbID);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, morvik);
    QFETCH(double, factorStd);
    QFETCH(double, factorExt);
    QFETCH(QByteArray, unit);
    QFETCH(QByteArray, unece);
    QFETCH(int, minV);
    QFETCH(int, maxV);
    QFETCH(bool, readonly);
    QFETCH(QByteArray, displayname);
    QFETCH(QByteArray, description);

    const PBCommand *c = find_pb_command(pbID);
    QVERIFY(c);
    QCOMPARE(c->pbID, pbID);
    QCOMPARE(QByteArray(c->name), name);
    QCOMPARE(QByteArray(c->morvik), morvik);
    QVERIFY(c->dvMorvik);
    QVERIFY(c->visible);
    // Exact: the table holds the same literals.
    QVERIFY(c->factor_std == factorStd);
    QVERIFY(c->factor_ext == factorExt);
    // Units are compared as UTF-8 bytes, so "°C" from fullRow_data must match the table's
    // encoding.
    QCOMPARE(QByteArray(c->unit), unit);
    QCOMPARE(QByteArray(c->unece), unece);
    QCOMPARE(c->minV, minV);
    QCOMPARE(c->maxV, maxV);
    QCOMPARE(c->readonly, readonly);
    QCOMPARE(QByteArray(c->displayname), displayname);
    QCOMPARE(QByteArray(c->description), description);
}

QTEST_GUILESS_MAIN(TestPBDefinitions)
#include "tst_pbdefinitions.moc"
