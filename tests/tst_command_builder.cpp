/*
 * Exercises the command builder with Qt Test at three levels. The first is the free functions that
 * turn a PB entry, an LAI address and group, or a PP command and sign plus typed text into a
 * BuildResult. The second is the CommandBuilder dialog, whose widgets are found by object name and
 * driven directly. The third is MainWindow's button, which opens the dialog modally and adds what
 * it built to the command box. Each data-driven slot takes its rows from its _data twin through
 * QFETCH. BuildResult's status decides the flow: Built and Nothing close the dialog, while
 * KeepOpen keeps it open with a message. Main-window tests must queue their answer with
 * answerDialog before the click that opens the dialog.
 */
#include "app/mainwindow.h"
#include "dialogs/command_builder.h"
#include "modal.h"
#include "protocol/PBDefinitions.h"
#include "protocol/command_set.h"
#include "window_parts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>

// Registering these types lets QTest::addColumn and QFETCH store them in the QVariant-based rows
// of the data tables.
Q_DECLARE_METATYPE(PbFormat)
Q_DECLARE_METATYPE(PpFormat)
Q_DECLARE_METATYPE(BuildResult::Status)

// What the builder says beside a PB value.
enum class Said { Nothing, Refusal, Warning };
// pbFieldEdges maps each Said value onto BuildResult. Nothing means Built with an empty message.
// Refusal means KeepOpen with no frame. Warning means Built with a message opening with the fixed
// range text.
Q_DECLARE_METATYPE(Said)

using Fill = std::function<void(CommandBuilder *)>;
// A Fill holds the steps a row applies to the dialog before OK is pressed; registering it lets
// lambdas travel in test rows.
Q_DECLARE_METATYPE(Fill)

namespace
{

// Short aliases for the three BuildResult statuses keep the case tables readable.
constexpr auto Built = BuildResult::Built;
constexpr auto Nothing = BuildResult::Nothing;
constexpr auto KeepOpen = BuildResult::KeepOpen;

// Searches all descendants of the dialog for a widget with this object name and type. A missing or
// differently typed widget aborts the whole run through qFatal, so a renamed widget shows up as a
// named failure rather than a null dereference.
template <typename T> T *child(const QObject &dialog, const char *name)
{
    T *widget = dialog.findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("widget %s missing", name);
    return widget;
}

// QAbstractButton::click emits the same signals as a mouse click, so the dialog reacts as it would
// to the user.
void click(const QObject &dialog, const char *name)
{
    child<QAbstractButton>(dialog, name)->click();
}

// QLineEdit::setText emits textChanged, so slots that react to the text run as if the user had
// typed; outOfRangeWarnsAndBuilds relies on this for the live PB message.
void setText(const QObject &dialog, const char *name, const QString &text)
{
    child<QLineEdit>(dialog, name)->setText(text);
}

// findText matches the whole visible text, case-sensitively, so PB entries must be given in full,
// e.g. "0x0F - vNiv".
void select(const QObject &dialog, const char *name, const QString &text)
{
    QComboBox *box = child<QComboBox>(dialog, name);
    const int index = box->findText(text);
    // An unknown entry aborts instead of leaving the old choice in place, which would make a test
    // silently check the wrong case.
    if (index < 0)
        qFatal("%s has no entry %s", name, qPrintable(text));
    box->setCurrentIndex(index);
}

QString labelText(const QObject &dialog, const char *name)
{
    return child<QLabel>(dialog, name)->text();
}

// The help box's paragraphs, one string each.
QStringList helpLines(const QObject &dialog, const char *name)
{
    // Splitting on '\n' keeps empty paragraphs as empty strings, so the line counts and indices in
    // helpTexts include blank lines.
    return child<QTextEdit>(dialog, name)->toPlainText().split(QLatin1Char('\n'));
}

// Runs `fill` on the builder once it is the active modal window. `fill`
// must close the dialog, or the caller's exec() never returns.
void answerDialog(const Fill &fill)
{
    // Must be called before the click that opens the dialog, because that click returns only after
    // the dialog has closed.
    whenModal<CommandBuilder>(fill);
}

// Linear search of pbCommands by exact name. It returns a reference into the table itself, which
// pbEntries relies on when it compares addresses.
const PBCommand &row(const char *name)
{
    for (const PBCommand &command : pbCommands) {
        if (qstrcmp(command.name, name) == 0)
            return command;
    }
    // qFatal does not return, so control never falls off the end of this non-void function.
    qFatal("no variable %s", name);
}

} // namespace

// Each private slot is one test function, run in declaration order. A slot named X_data supplies
// the rows that X runs once each.
class TestCommandBuilder : public QObject
{
    Q_OBJECT

private slots:
    // Plain functions.
    void pbCommand_data();
    void pbCommand();
    void pbFieldEdges_data();
    void pbFieldEdges();
    void pbRefusalSaysWhy_data();
    void pbRefusalSaysWhy();
    void laiCommand_data();
    void laiCommand();
    void ppCommand_data();
    void ppCommand();
    void pbEntries();
    void pbInfo_data();
    void pbInfo();
    void laiTemplates();
    void ppHints();

    // The dialog.
    void layout();
    void helpTexts();
    void parameterHints();
    void extendedClearsValue();
    void okThroughDialog_data();
    void okThroughDialog();
    void keepOpen();
    void refusedValueKeepsOpen();
    void outOfRangeWarnsAndBuilds();
    void cancelKeepsOpeningTab();
    void commandSetPages();

    // The main window's opener.
    void mainWindow_data();
    void mainWindow();
    void mainWindowCancel();
    void mainWindowNoDuplicate();
};

// The columns mirror build_pb_command's arguments plus the expected frame. An empty expected frame
// means the function must return Nothing.
void TestCommandBuilder::pbCommand_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<PbFormat>("format");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("command");

    // Entries are given as the combo box shows them, the hex id, " - " and the name;
    // build_pb_command takes the id from that prefix.
    const QString vSP = QStringLiteral("0x00 - vSP");
    const QString vStatus1 = QStringLiteral("0x0A - vStatus1");
    const auto Request = PbFormat::Request;
    const auto Dec = PbFormat::Dec;
    const auto Hex = PbFormat::Hex;

    // The table of cases.
    QTest::newRow("request") << vSP << Request << false << "****"
                             << "{M00****";
    // A request ignores the value and sends stars: four in the standard form and eight when
    // extended.
    QTest::newRow("request extended") << vSP << Request << true << "********"
                                      << "{M00********";
    // Decimal text is divided by the variable's LSB. For vSP at 0.01, 26 gives 2600 = 0x0A28, so
    // the frame is "{M", id 00, then 0A28.
    QTest::newRow("dec 26") << vSP << Dec << false << "26"
                            << "{M000A28";
    // A comma works as the decimal separator: 25,5 gives 2550 = 0x09F6.
    QTest::newRow("dec 25,5") << vSP << Dec << false << "25,5"
                              << "{M0009F6";
    // Negative values go out as two's complement in the field width. -4 gives -400, and 65536 -
    // 400 = 65136 = 0xFE70. In extended form the LSB is 0.001 and the width eight digits, so -4000
    // becomes 0xFFFFF060.
    QTest::newRow("dec -4") << vSP << Dec << false << "-4"
                            << "{M00FE70";
    QTest::newRow("dec -4 extended") << vSP << Dec << true << "-4"
                                     << "{M00FFFFF060";
    // The id digits come from the entry's prefix: vSPT is 0x71.
    QTest::newRow("vSPT dec 26") << "0x71 - vSPT" << Dec << false << "26"
                                 << "{M710A28";
    // vNiv has LSB 0.1, so 50.5 gives 505 = 0x01F9; a dot works like the comma.
    QTest::newRow("vNiv dec 50.5") << "0x0F - vNiv" << Dec << false << "50.5"
                                   << "{M0F01F9";
    // vStatus1 is an unsigned bit set, so the number goes out unscaled.
    QTest::newRow("bits dec 5") << vStatus1 << Dec << false << "5"
                                << "{M0A0005";
    // Hex text is the raw value, written in upper case and padded with zeros to four digits.
    QTest::newRow("hex 1a") << vSP << Hex << false << "1a"
                            << "{M00001A";
    // Text that is no number yields Nothing, not a refusal.
    QTest::newRow("dec abc") << vSP << Dec << false << "abc"
                             << "";

    // Exact decimals: truncation toward zero, no binary rounding.
    QTest::newRow("dec 0.29") << vSP << Dec << false << "0.29"
                              << "{M00001D";
    // 25,555 gives 2555.5 units, truncated to 2555 = 0x09FB rather than rounded up to 2556.
    QTest::newRow("dec 25,555") << vSP << Dec << false << "25,555"
                                << "{M0009FB";
    // -0.29 gives -29 = 0xFFE3.
    QTest::newRow("dec -0.29") << vSP << Dec << false << "-0.29"
                               << "{M00FFE3";
    // Extended at LSB 0.001, 0.29 gives 290 = 0x00000122.
    QTest::newRow("dec 0.29 extended") << vSP << Dec << true << "0.29"
                                       << "{M0000000122";
    // -0.001 gives -0.1 units, which truncate toward zero to 0 and go out as 0000, not as a
    // negative pattern.
    QTest::newRow("dec -0.001 is zero") << vSP << Dec << false << "-0.001"
                                        << "{M000000";
    // A trailing point with no fraction is accepted, and so is a leading plus.
    QTest::newRow("dec 26.") << vSP << Dec << false << "26."
                             << "{M000A28";
    QTest::newRow("dec +5 raw") << vStatus1 << Dec << false << "+5"
                                << "{M0A0005";
    // These rows pin down that exponent notation, a leading blank, repeated separators and
    // non-Latin digits all yield Nothing.
    QTest::newRow("dec 1e3") << vSP << Dec << false << "1e3"
                             << "";
    QTest::newRow("dec blank") << vSP << Dec << false << " 26"
                               << "";
    QTest::newRow("dec two commas") << vSP << Dec << false << "1,2,3"
                                    << "";
    QTest::newRow("dec arabic digits") << vSP << Dec << false << "\u0662\u0666"
                                       << "";

    // Leading zeros are dropped as long as the significant digits fit the field.
    QTest::newRow("hex leading zeros") << vSP << Hex << false << "0001a"
                                       << "{M00001A";
    // Extended hex is padded to eight digits.
    QTest::newRow("hex extended") << vSP << Hex << true << "FE70"
                                  << "{M000000FE70";
    QTest::newRow("hex not hex") << vSP << Hex << false << "12g"
                                 << "";
    // With Request chosen, an empty line still yields Nothing, while any non-empty text is ignored
    // and replaced by stars.
    QTest::newRow("empty line") << vSP << Request << false << ""
                                << "";
    QTest::newRow("request ignores line") << vSP << Request << false << "12"
                                          << "{M00****";
}

// Checks status and frame together: every row with a frame must be Built, and every row without
// one must be Nothing.
void TestCommandBuilder::pbCommand()
{
    QFETCH(QString, entry);
    QFETCH(PbFormat, format);
    QFETCH(bool, extended);
    QFETCH(QString, value);
    QFETCH(QString, command);

    const BuildResult result = build_pb_command(entry, format, extended, value);
    QCOMPARE(result.status, command.isEmpty() ? Nothing : Built);
    QCOMPARE(result.command, command);
}

// Boundary table for field widths and catalogue ranges. Each row says whether the builder stays
// silent, refuses (KeepOpen and no frame), or builds while warning that the value lies outside the
// catalogue range.
void TestCommandBuilder::pbFieldEdges_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<PbFormat>("format");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("command");
    QTest::addColumn<Said>("said");

    const auto Dec = PbFormat::Dec;
    const auto Hex = PbFormat::Hex;
    const auto none = Said::Nothing;
    const auto refused = Said::Refusal;
    const auto warned = Said::Warning;
    // Signed, LSB 0.01 (0.001 extended), catalogue range -151...500 °C.
    const QString vSP = QStringLiteral("0x00 - vSP");
    // Signed, LSB 0.1 in both forms, range -1...100 %.
    const QString vNiv = QStringLiteral("0x0F - vNiv");
    // Signed, LSB 1, range -32767...32767 s.
    const QString vRamp = QStringLiteral("0x59 - vRampDuration");
    // Signed, LSB 0.1 standard and 0.001 extended, range 0...1000 l/min.
    const QString vFlow = QStringLiteral("0x4D - vFluidFlow");
    // Unsigned: a set of bits, no range.
    const QString vStatus1 = QStringLiteral("0x0A - vStatus1");
    // Unsigned: half of the serial number, LSB 1, no range.
    const QString vSNRL = QStringLiteral("0x1B - vSNRL");

    // Signed 4 digits, LSB 0.01: -327.68 to 327.67.
    QTest::newRow("4 signed top") << vSP << Dec << false << "327.67"
                                  << "{M007FFF" << none;
    // 327.68 gives 32768, one above the signed 16-bit top 32767, so it is refused rather than
    // wrapped to 0x8000.
    QTest::newRow("4 signed above top") << vSP << Dec << false << "327.68"
                                        << "" << refused;
    // -327.68 gives -32768 = 0x8000, which fits the field but lies below the catalogue's -151, so
    // it builds with a warning.
    QTest::newRow("4 signed bottom") << vSP << Dec << false << "-327.68"
                                     << "{M008000" << warned;
    QTest::newRow("4 signed below bottom") << vSP << Dec << false << "-327.69"
                                           << "" << refused;
    // -70000 units would wrap modulo 65536 into a plausible field; these rows make sure such
    // values are refused instead.
    QTest::newRow("4 signed -700 once wrapped") << vSP << Dec << false << "-700"
                                                << "" << refused;
    QTest::newRow("4 signed -655.37 once wrapped") << vSP << Dec << false << "-655.37"
                                                   << "" << refused;
    // 500 is inside the catalogue, but 50000 units exceed what a signed 4-digit field holds, so
    // only the extended form carries it.
    QTest::newRow("4 signed 500 needs 8 digits") << vSP << Dec << false << "500"
                                                 << "" << refused;
    QTest::newRow("4 signed 1000 once kept digits") << vSP << Dec << false << "1000"
                                                    << "" << refused;
    // -151 gives -15100, and 65536 - 15100 = 50436 = 0xC504; the catalogue bottom itself draws no
    // warning.
    QTest::newRow("4 signed catalogue bottom") << vSP << Dec << false << "-151"
                                               << "{M00C504" << none;
    // -151.01 gives -15101 = 0xC503, one LSB below the catalogue bottom, so it warns.
    QTest::newRow("4 signed below catalogue") << vSP << Dec << false << "-151.01"
                                              << "{M00C503" << warned;
    // -0.9 units truncate to 0, with nothing said.
    QTest::newRow("4 signed truncated to zero") << vSP << Dec << false << "-0.009"
                                                << "{M000000" << none;
    // Signed 8 digits, LSB 0.001: -2147483.648 to 2147483.647.
    QTest::newRow("8 signed catalogue top") << vSP << Dec << true << "500"
                                            << "{M000007A120" << none;
    // Extended, 500 gives 500000 = 0x7A120 silently, while 500.001 gives 500001 = 0x7A121, one LSB
    // above the catalogue top, and warns.
    QTest::newRow("8 signed above catalogue") << vSP << Dec << true << "500.001"
                                              << "{M000007A121" << warned;
    // 2147483.647 gives 2^31 - 1 = 0x7FFFFFFF, the largest signed 32-bit value; it fits the field
    // but is far outside the catalogue.
    QTest::newRow("8 signed top") << vSP << Dec << true << "2147483.647"
                                  << "{M007FFFFFFF" << warned;
    // One LSB past either end of the signed 32-bit span is refused.
    QTest::newRow("8 signed above top") << vSP << Dec << true << "2147483.648"
                                        << "" << refused;
    QTest::newRow("8 signed bottom") << vSP << Dec << true << "-2147483.648"
                                     << "{M0080000000" << warned;
    QTest::newRow("8 signed below bottom") << vSP << Dec << true << "-2147483.649"
                                           << "" << refused;
    // LSB 0.1 and LSB 1.
    QTest::newRow("4 signed lsb 0.1 top") << vNiv << Dec << false << "3276.7"
                                          << "{M0F7FFF" << warned;
    // vNiv at LSB 0.1 tops out at 3276.7; 3276.8 gives 32768 and is refused.
    QTest::newRow("4 signed lsb 0.1 above top") << vNiv << Dec << false << "3276.8"
                                                << "" << refused;
    QTest::newRow("4 signed lsb 1 top") << vRamp << Dec << false << "32767"
                                        << "{M597FFF" << none;
    // vRampDuration at LSB 1 fits -32768...32767 directly; 32768 and -32769 are refused.
    QTest::newRow("4 signed lsb 1 above top") << vRamp << Dec << false << "32768"
                                              << "" << refused;
    // -32768 fits the field but warns, because the catalogue range starts at -32767.
    QTest::newRow("4 signed lsb 1 bottom") << vRamp << Dec << false << "-32768"
                                           << "{M598000" << warned;
    QTest::newRow("4 signed lsb 1 below bottom") << vRamp << Dec << false << "-32769"
                                                 << "" << refused;
    // Different LSBs in the two forms.
    QTest::newRow("4 lsb 0.1 catalogue top") << vFlow << Dec << false << "1000"
                                             << "{M4D2710" << none;
    // vFlow has LSB 0.1 in the standard form, so 1000 gives 10000 = 0x2710, and LSB 0.001 when
    // extended, so 1000 gives 1000000 = 0x000F4240. Both are the catalogue top, so neither row
    // warns.
    QTest::newRow("8 lsb 0.001 catalogue top") << vFlow << Dec << true << "1000"
                                               << "{M4D000F4240" << none;
    QTest::newRow("4 lsb 0.1 above top") << vFlow << Dec << false << "3276.8"
                                         << "" << refused;
    // Unsigned 4 digits: 0 to 65535, sent raw.
    QTest::newRow("4 unsigned top") << vStatus1 << Dec << false << "65535"
                                    << "{M0AFFFF" << none;
    // Unsigned fields hold 0...0xFFFF; 65536 and every negative value are refused, with no
    // wrapping.
    QTest::newRow("4 unsigned above top") << vStatus1 << Dec << false << "65536"
                                          << "" << refused;
    QTest::newRow("4 unsigned negative") << vStatus1 << Dec << false << "-1"
                                         << "" << refused;
    QTest::newRow("4 unsigned -70000 once wrapped") << vStatus1 << Dec << false << "-70000"
                                                    << "" << refused;
    // "-0" equals zero, so it passes the unsigned check.
    QTest::newRow("4 unsigned minus zero") << vStatus1 << Dec << false << "-0"
                                           << "{M0A0000" << none;
    // Twenty nines are more than an unsigned 64-bit integer holds; the row expects a plain
    // refusal.
    QTest::newRow("4 unsigned twenty digits") << vStatus1 << Dec << false << "99999999999999999999"
                                              << "" << refused;
    QTest::newRow("4 unsigned serial top") << vSNRL << Dec << false << "65535"
                                           << "{M1BFFFF" << none;
    QTest::newRow("4 unsigned serial negative") << vSNRL << Dec << false << "-1"
                                                << "" << refused;
    // Unsigned 8 digits: 0 to 4294967295.
    QTest::newRow("8 unsigned top") << vSNRL << Dec << true << "4294967295"
                                    << "{M1BFFFFFFFF" << none;
    // The unsigned 8-digit top is 4294967295 = 0xFFFFFFFF; one more is refused.
    QTest::newRow("8 unsigned above top") << vSNRL << Dec << true << "4294967296"
                                          << "" << refused;
    QTest::newRow("8 unsigned bits top") << vStatus1 << Dec << true << "4294967295"
                                         << "{M0AFFFFFFFF" << none;
    // Hexadecimal: the digits are the raw value, read by the variable's sign
    // for the range warning.
    QTest::newRow("hex 4 top") << vSP << Hex << false << "ffff"
                               << "{M00FFFF" << none;
    // Five significant hex digits do not fit four and are refused rather than cut.
    QTest::newRow("hex 4 once kept five digits") << vSP << Hex << false << "12345"
                                                 << "" << refused;
    // Leading zeros do not count toward the width: ten characters still give 001A.
    QTest::newRow("hex 4 leading zeros") << vSP << Hex << false << "000000001a"
                                         << "{M00001A" << none;
    // 0x9C40 = 40000, read as signed 16 bits, is -25536; times 0.01 that is -255.36, below vSP's
    // -151. So it warns, while the frame keeps the typed digits.
    QTest::newRow("hex 4 read as negative") << vSP << Hex << false << "9C40"
                                            << "{M009C40" << warned;
    // FFFFFFFF read as signed 32 bits is -1, i.e. -0.001, which is inside the range, so nothing is
    // said.
    QTest::newRow("hex 8 top") << vSP << Hex << true << "FFFFFFFF"
                               << "{M00FFFFFFFF" << none;
    // Nine digits do not fit eight.
    QTest::newRow("hex 8 nine digits") << vSP << Hex << true << "123456789"
                                       << "" << refused;
    // 0x12345678 = 305419896; times 0.001 that is 305419.896, above 500, so it warns.
    QTest::newRow("hex 8 above catalogue") << vSP << Hex << true << "12345678"
                                           << "{M0012345678" << warned;
    // Unsigned variables have no range, so even FFFF is silent.
    QTest::newRow("hex unsigned top") << vStatus1 << Hex << false << "FFFF"
                                      << "{M0AFFFF" << none;
    // Length: refused before any conversion.
    QTest::newRow("longest read") << vSP << Dec << false << "0000000000000000.001"
                                  << "{M000000" << none;
    // The limit counts characters typed, before any parsing. The row above has 16 zeros plus
    // ".001", 20 characters, and is read; one more zero is refused whatever its value.
    QTest::newRow("one character too long") << vSP << Dec << false << "00000000000000000.001"
                                            << "" << refused;
    // A string of 32767 nines is refused on length alone.
    QTest::newRow("32767 digits") << vSP << Dec << false << QString(32767, QLatin1Char('9')) << ""
                                  << refused;
    QTest::newRow("long hex") << vSP << Hex << false << QString(21, QLatin1Char('0')) << ""
                              << refused;
    // In request mode the text is never read, so its length does not matter either.
    QTest::newRow("long request ignored")
        << vSP << PbFormat::Request << false << QString(50, QLatin1Char('*')) << "{M00****" << none;
}

// Status follows Said, the frame must match exactly, and a message exists exactly when something
// is said. Warnings are told apart from refusals by their fixed opening.
void TestCommandBuilder::pbFieldEdges()
{
    QFETCH(QString, entry);
    QFETCH(PbFormat, format);
    QFETCH(bool, extended);
    QFETCH(QString, value);
    QFETCH(QString, command);
    QFETCH(Said, said);

    const BuildResult result = build_pb_command(entry, format, extended, value);
    QCOMPARE(result.status, said == Said::Refusal ? KeepOpen : Built);
    QCOMPARE(result.command, command);
    QCOMPARE(result.message.isEmpty(), said == Said::Nothing);
    if (said == Said::Warning)
        QVERIFY2(result.message.startsWith(QStringLiteral("Outside the range of ")),
                 qPrintable(result.message));
}

// Full message texts. A refusal quotes the value with its unit, the field width and the variable
// name, plus the span the field holds, derived from LSB and width. The extended hint appears only
// where the 8-digit form would carry the value.
void TestCommandBuilder::pbRefusalSaysWhy_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<PbFormat>("format");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("message");

    const QString vSP = QStringLiteral("0x00 - vSP");
    // -700 at LSB 0.001 is -700000, which fits the signed 8-digit field, hence the hint to tick
    // "extended command".
    QTest::newRow("signed 4, wider form helps")
        << vSP << PbFormat::Dec << false << "-700"
        << "-700 °C does not fit the 4-digit value of vSP, which holds -327.68 to 327.67 °C. "
           "Tick \"extended command\" to send it.";
    QTest::newRow("signed 8")
        << vSP << PbFormat::Dec << true << "-2147483.649"
        << "-2147483.649 °C does not fit the 8-digit value of vSP, which holds -2147483.648 to "
           "2147483.647 °C.";
    // 4294967296 does not fit 32 signed bits either, so no hint is given. The span quoted is the
    // field's, -32768 to 32767, not the catalogue's.
    QTest::newRow("signed 4, no form helps")
        << "0x59 - vRampDuration" << PbFormat::Dec << false << "4294967296"
        << "4294967296 s does not fit the 4-digit value of vRampDuration, which holds -32768 to "
           "32767 s.";
    // A variable without unit gets no unit after its numbers.
    QTest::newRow("unsigned 4")
        << "0x0A - vStatus1" << PbFormat::Dec << false << "-1"
        << "-1 does not fit the 4-digit value of vStatus1, which holds 0 to 65535.";
    // A hex refusal quotes only the digit count, not a decimal span.
    QTest::newRow("hex") << vSP << PbFormat::Hex << false << "12345"
                         << "12345 does not fit the 4 hexadecimal digits of the value.";
    QTest::newRow("too long")
        << vSP << PbFormat::Hex << false << QString(21, QLatin1Char('0'))
        << "The value is too long: no PB value needs more than 20 characters.";
    // A warning quotes the catalogue range and unit, not the field's span.
    QTest::newRow("warning")
        << vSP << PbFormat::Dec << false << "-160"
        << "Outside the range of vSP (-151...500 °C): built all the same, the thermostat may "
           "refuse it.";
    // vKeyLock has no unit, so its range closes without one.
    QTest::newRow("warning without unit")
        << "0x17 - vKeyLock" << PbFormat::Dec << false << "4"
        << "Outside the range of vKeyLock (0...3): built all the same, the thermostat may refuse "
           "it.";
}

// Only the message is compared here; status and frame are covered by pbCommand and pbFieldEdges.
void TestCommandBuilder::pbRefusalSaysWhy()
{
    QFETCH(QString, entry);
    QFETCH(PbFormat, format);
    QFETCH(bool, extended);
    QFETCH(QString, value);
    QFETCH(QString, message);
    QCOMPARE(build_pb_command(entry, format, extended, value).message, message);
}

// Rows give the address text, group letter and data, then the expected status and whole frame.
// Frames are compared as strings, so every character of the expected frame is fixed by the row.
void TestCommandBuilder::laiCommand_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("data");
    QTest::addColumn<BuildResult::Status>("status");
    QTest::addColumn<QString>("command");

    // V takes no data; G takes six characters, matching its template "satttt".
    QTest::newRow("verify") << "1"
                            << "V"
                            << "" << Built << "[M01V07C6";
    QTest::newRow("general request") << "1"
                                     << "G"
                                     << "******" << Built << "[M01G0D******C0";
    // An address outside 1...99 yields Nothing. An empty or non-numeric address yields KeepOpen
    // instead, as the last rows show.
    QTest::newRow("address 100") << "100"
                                 << "V"
                                 << "" << Nothing << "";
    // Data shorter or longer than the group expects yields Nothing.
    QTest::newRow("short data") << "1"
                                << "G"
                                << "123" << Nothing << "";

    // The address is written as two digits, so "1" and "01" give the same frame.
    QTest::newRow("address 01") << "01"
                                << "V"
                                << "" << Built << "[M01V07C6";
    QTest::newRow("address 99") << "99"
                                << "W"
                                << "123" << Built << "[M99W0A12378";
    QTest::newRow("address 0") << "0"
                               << "V"
                               << "" << Nothing << "";
    QTest::newRow("address -1") << "-1"
                                << "V"
                                << "" << Nothing << "";
    QTest::newRow("ident") << "7"
                           << "I"
                           << "05" << Built << "[M07I090526";
    QTest::newRow("limit") << "1"
                           << "L"
                           << "00001000" << Built << "[M01L0F000010004C";
    QTest::newRow("package any length") << "1"
                                        << "B"
                                        << "A0A28" << Built << "[M01B0CA0A28DA";
    // V with any data yields Nothing.
    QTest::newRow("verify with data") << "1"
                                      << "V"
                                      << "x" << Nothing << "";
    QTest::newRow("long data") << "1"
                               << "G"
                               << "1234567" << Nothing << "";
    // Empty or non-numeric address text is a refusal that keeps the dialog open.
    QTest::newRow("empty address") << ""
                                   << "V"
                                   << "" << KeepOpen << "";
    QTest::newRow("letters") << "1a"
                             << "V"
                             << "" << KeepOpen << "";
}

// Only status and frame are checked; keepOpen checks the LAI message text.
void TestCommandBuilder::laiCommand()
{
    QFETCH(QString, address);
    QFETCH(QString, group);
    QFETCH(QString, data);
    QFETCH(BuildResult::Status, status);
    QFETCH(QString, command);

    const BuildResult result = build_lai_command(address, group, data);
    QCOMPARE(result.status, status);
    QCOMPARE(result.command, command);
}

// Columns are command text, sign, format, typed parameter, expected status and frame. Z1 text goes
// out as a sign and five digits. Dec text is first scaled by a per-command factor and then written
// the same way.
void TestCommandBuilder::ppCommand_data()
{
    QTest::addColumn<QString>("commandString");
    QTest::addColumn<QString>("sign");
    QTest::addColumn<PpFormat>("format");
    QTest::addColumn<QString>("parameter");
    QTest::addColumn<BuildResult::Status>("status");
    QTest::addColumn<QString>("command");

    const auto Z1 = PpFormat::Z1;
    const auto Dec = PpFormat::Dec;

    // The table of cases. A refusal keeps the dialog open and says why.
    QTest::newRow("z1 2500") << "SP"
                             << "@" << Z1 << "2500" << Built << "SP@ +02500";
    // "-400" is padded to "-00400"; without a sign, "+" is added.
    QTest::newRow("z1 -400") << "SP"
                             << "@" << Z1 << "-400" << Built << "SP@ -00400";
    // Dec scales SP by 100, so 25.5 gives 2550, written "+02550". TM is scaled by 1, so 1 gives
    // "+00001".
    QTest::newRow("dec 25.5") << "SP"
                              << "@" << Dec << "25.5" << Built << "SP@ +02550";
    QTest::newRow("TM dec 1") << "TM"
                              << "!" << Dec << "1" << Built << "TM! +00001";
    // "?" is a request: the parameter is dropped and no blank follows the sign.
    QTest::newRow("request") << "SP"
                             << "?" << Z1 << "" << Built << "SP?";
    // A write sign with an empty parameter yields Nothing, in either format.
    QTest::newRow("empty parameter") << "SP"
                                     << "@" << Z1 << "" << Nothing << "";
    QTest::newRow("dec empty") << "SP"
                               << "@" << Dec << "" << Nothing << "";

    QTest::newRow("z1 +25") << "SP"
                            << "@" << Z1 << "+25" << Built << "SP@ +00025";
    // A signed six-character Z1 value goes out unchanged.
    QTest::newRow("z1 six unchanged") << "SP"
                                      << "&" << Z1 << "+12345" << Built << "SP& +12345";
    QTest::newRow("z1 five digits") << "SP"
                                    << "&" << Z1 << "99999" << Built << "SP& +99999";
    // Z1 reads non-Latin digits and writes them as ASCII, unlike PB decimal text, which rejects
    // them.
    QTest::newRow("z1 arabic digits") << "SP"
                                      << "@" << Z1 << "\u0662\u0665" << Built << "SP@ +00025";
    // For a request, even invalid text is ignored.
    QTest::newRow("request ignores parameter") << "TI"
                                               << "?" << Z1 << "+1a" << Built << "TI?";

    // Z1 text that cannot go out as typed.
    QTest::newRow("z1 1234567") << "SP"
                                << "@" << Z1 << "1234567" << KeepOpen << "";
    // Z1 text must already fit a sign and five digits. Seven digits, six unsigned digits, a
    // zero-padded "+025000", letters, a bare sign, a leading blank or a decimal point are all
    // refused, never trimmed.
    QTest::newRow("z1 +025000") << "SP"
                                << "@" << Z1 << "+025000" << KeepOpen << "";
    QTest::newRow("z1 six digits") << "SP"
                                   << "@" << Z1 << "123456" << KeepOpen << "";
    QTest::newRow("z1 ab12cd") << "SP"
                               << "@" << Z1 << "ab12cd" << KeepOpen << "";
    QTest::newRow("z1 six with letter") << "SP"
                                        << "@" << Z1 << "+1a2b3" << KeepOpen << "";
    QTest::newRow("z1 no digits") << "SP"
                                  << "@" << Z1 << "abc" << KeepOpen << "";
    QTest::newRow("z1 +1a") << "SP"
                            << "@" << Z1 << "+1a" << KeepOpen << "";
    QTest::newRow("z1 sign alone") << "SP"
                                   << "@" << Z1 << "-" << KeepOpen << "";
    QTest::newRow("z1 blank before") << "SP"
                                     << "@" << Z1 << " 25" << KeepOpen << "";
    QTest::newRow("z1 point") << "SP"
                              << "@" << Z1 << "25.00" << KeepOpen << "";

    QTest::newRow("dec 25,5") << "SP"
                              << "@" << Dec << "25,5" << Built << "SP@ +02550";
    // SP scaled by 100: 0.29 gives 29, and 25,555 gives 2555.5, truncated to 2555.
    QTest::newRow("dec 0.29") << "SP"
                              << "@" << Dec << "0.29" << Built << "SP@ +00029";
    QTest::newRow("dec 25,555") << "SP"
                                << "@" << Dec << "25,555" << Built << "SP@ +02555";
    // AI is also scaled by 100: -4 gives -400.
    QTest::newRow("dec -4") << "AI"
                            << "@" << Dec << "-4" << Built << "AI@ -00400";
    // -0.001 gives -0.1, which truncates to 0 and is written "+00000", never "-00000".
    QTest::newRow("dec -0.001") << "SP"
                                << "@" << Dec << "-0.001" << Built << "SP@ +00000";
    // WD1 is scaled by 1, so 150.9 truncates to 150.
    QTest::newRow("dec truncates") << "WD1"
                                   << "!" << Dec << "150.9" << Built << "WD1! +00150";
    // 999.99 × 100 = 99999, the largest five-digit magnitude; -999.99 is its mirror for LL.
    QTest::newRow("dec 999.99") << "SP"
                                << "@" << Dec << "999.99" << Built << "SP@ +99999";
    QTest::newRow("dec -999.99") << "LL"
                                 << "@" << Dec << "-999.99" << Built << "LL@ -99999";
    QTest::newRow("dec WD1 99999") << "WD1"
                                   << "!" << Dec << "99999" << Built << "WD1! +99999";

    // Dec values whose Z1 form needs more than five digits, and no numbers.
    QTest::newRow("dec 1000") << "SP"
                              << "@" << Dec << "1000" << KeepOpen << "";
    // For SP, 1000 gives 100000 and 12345 gives 1234500, both over five digits, so they are
    // refused. WD1 and TM refuse once the unscaled value passes 99999.
    QTest::newRow("dec 12345") << "SP"
                               << "@" << Dec << "12345" << KeepOpen << "";
    QTest::newRow("dec -1000") << "AI"
                               << "@" << Dec << "-1000" << KeepOpen << "";
    QTest::newRow("dec WD1 99999999") << "WD1"
                                      << "@" << Dec << "99999999" << KeepOpen << "";
    QTest::newRow("dec TM 100000") << "TM"
                                   << "!" << Dec << "100000" << KeepOpen << "";
    // In Dec mode, non-numbers, including a number followed by a unit, are refused with KeepOpen,
    // whereas PB decimal text yields Nothing.
    QTest::newRow("dec abc") << "SP"
                             << "@" << Dec << "abc" << KeepOpen << "";
    QTest::newRow("dec 25 C") << "SP"
                              << "@" << Dec << "25 C" << KeepOpen << "";
}

void TestCommandBuilder::ppCommand()
{
    QFETCH(QString, commandString);
    QFETCH(QString, sign);
    QFETCH(PpFormat, format);
    QFETCH(QString, parameter);
    QFETCH(BuildResult::Status, status);
    QFETCH(QString, command);

    const BuildResult result = build_pp_command(commandString, sign, format, parameter);
    QCOMPARE(result.status, status);
    QCOMPARE(result.command, command);
    // A refusal says why; nothing else says anything.
    QCOMPARE(!result.message.isEmpty(), status == KeepOpen);
    // Each refusal must quote the typed text, so the user sees which input was rejected.
    if (status == KeepOpen)
        QVERIFY2(result.message.contains(parameter), qPrintable(result.message));
}

// pb_entry_text writes "0x", two hex digits, " - " and the name. pb_entry_command parses such text
// back to a pointer into pbCommands, compared here by address, and gives nullptr for an entry it
// cannot match.
void TestCommandBuilder::pbEntries()
{
    QCOMPARE(pb_entry_text(row("vSP")), QStringLiteral("0x00 - vSP"));
    QCOMPARE(pb_entry_text(row("vSPT")), QStringLiteral("0x71 - vSPT"));
    QCOMPARE(pb_entry_command(QStringLiteral("0x0F - vNiv")), &row("vNiv"));
    QCOMPARE(pb_entry_command(QStringLiteral("0xZZ - vNothing")), nullptr);

    // The PB combo box holds 93 entries, item i showing pb_entry_text of pbCommands[i], and starts
    // on vSP.
    CommandBuilder dialog(0);
    QComboBox *box = child<QComboBox>(dialog, "cmbPB");
    QCOMPARE(box->count(), 93);
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->itemText(0), QStringLiteral("0x00 - vSP"));
    QVERIFY(box->findText(QStringLiteral("0x71 - vSPT")) >= 0);
    for (int i = 0; i < box->count(); ++i)
        QCOMPARE(box->itemText(i), pb_entry_text(pbCommands[i]));
}

// pb_info formats the info labels: type as "R" or "R / W", LSB as value and unit, and range as
// "low...high". Extended changes only the LSB. A variable without unit keeps the blank after its
// number ("1 "), and a bit-set variable shows "---" for both LSB and range.
void TestCommandBuilder::pbInfo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("lsb");
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("morvik");

    QTest::newRow("vSP") << "vSP" << false << "R / W"
                         << "0.01 °C"
                         << "-151...500"
                         << "ALVETH";
    QTest::newRow("vSP extended") << "vSP" << true << "R / W"
                                  << "0.001 °C"
                                  << "-151...500"
                                  << "ALVETH";
    QTest::newRow("vTR") << "vTR" << false << "R"
                         << "0.01 °C"
                         << "-151...500"
                         << "BRONIK";
    QTest::newRow("vpP") << "vpP" << false << "R"
                         << "1 mbar"
                         << "0...32000"
                         << "ALVETH";
    QTest::newRow("vNiv") << "vNiv" << false << "R"
                          << "0.1 %"
                          << "-1...100"
                          << "ALVETH";
    QTest::newRow("vError no unit") << "vError" << false << "R / W"
                                    << "1 "
                                    << "-32767...1"
                                    << "ALVETH";
    QTest::newRow("vStatus1 bits") << "vStatus1" << false << "R"
                                   << "---"
                                   << "---"
                                   << "ALVETH";
}

void TestCommandBuilder::pbInfo()
{
    QFETCH(QString, name);
    QFETCH(bool, extended);
    QFETCH(QString, type);
    QFETCH(QString, lsb);
    QFETCH(QString, range);
    QFETCH(QString, morvik);

    // qPrintable's buffer lives until the end of the full expression, which covers row's use of
    // it; the returned reference points into the table, not into that buffer.
    const PBCommand &command = row(qPrintable(name));
    const PbInfo info = pb_info(command, extended);
    QCOMPARE(info.type, type);
    QCOMPARE(info.lsb, lsb);
    QCOMPARE(info.range, range);
    QCOMPARE(info.morvik, morvik);
    // Display name and description pass through unchanged from the table's UTF-8 text.
    QCOMPARE(info.displayname, QString::fromUtf8(command.displayname));
    QCOMPARE(info.description, QString::fromUtf8(command.description));
}

// Each group letter maps to the pattern of its data characters; V has none, so its label stays
// empty.
void TestCommandBuilder::laiTemplates()
{
    const QStringList groups = {"V", "G", "L", "I", "A", "W", "B"};
    const QStringList templates = {"",         "satttt", "llllhhhh",    "nn",
                                   "llllhhhh", "mnn",    "bdddd...dddd"};
    for (int i = 0; i < groups.size(); ++i)
        QCOMPARE(lai_data_template(groups.at(i)), templates.at(i));
}

// Index i is a row of the PP command box. Hints appear only for write signs and are empty for "?".
// Only rows 6 and 7 are request-only; rows 11 and 12 take 0...150, and rows 8, 9, 10, 13 and 14 a
// flag.
void TestCommandBuilder::ppHints()
{
    const QString onOff = QStringLiteral("TRUE (1) or FALSE (0)");
    const QString seconds = QStringLiteral("0...150");
    const QStringList hints = {"",    "",    "",    "",      "",      "",    "",   "",
                               onOff, onOff, onOff, seconds, seconds, onOff, onOff};
    for (int i = 0; i < hints.size(); ++i) {
        QCOMPARE(pp_parameter_hint(i, QStringLiteral("@")), hints.at(i));
        QCOMPARE(pp_parameter_hint(i, QStringLiteral("?")), QString());
        QCOMPARE(pp_request_only(i), i == 6 || i == 7);
    }
}

// The constructor's argument picks the opening tab and is kept in current_tab; command starts
// empty.
void TestCommandBuilder::layout()
{
    CommandBuilder dialog(2);
    QCOMPARE(dialog.objectName(), QStringLiteral("CommandBuilder"));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Command Builder"));
    QCOMPARE(dialog.size(), QSize(960, 450));
    QVERIFY(!dialog.windowIcon().isNull());
    QCOMPARE(dialog.command, QString());
    QCOMPARE(dialog.current_tab, 2);

    QTabWidget *tabs = child<QTabWidget>(dialog, "tabCommand");
    QCOMPARE(tabs->currentIndex(), 2);
    QCOMPARE(tabs->count(), 3);
    const QStringList titles = {"PB", "LAI", "PP"};
    const QStringList names = {"pbTab", "laiTab", "ppTab"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(tabs->tabText(i), titles.at(i));
        QCOMPARE(tabs->widget(i)->objectName(), names.at(i));
    }

    // PB starts in request mode, not extended. So the value field holds four stars and the info
    // labels describe the first entry, vSP.
    QVERIFY(child<QRadioButton>(dialog, "rbtnPBRequest")->isChecked());
    QCOMPARE(child<QRadioButton>(dialog, "rbtnPBDec")->text(), QStringLiteral("Dec"));
    QCOMPARE(child<QRadioButton>(dialog, "rbtnPBHex")->text(), QStringLiteral("Hex"));
    QCOMPARE(child<QLineEdit>(dialog, "editPB")->text(), QStringLiteral("****"));
    QCOMPARE(child<QCheckBox>(dialog, "chkPBExtended")->text(), QStringLiteral("extended command"));
    QVERIFY(!child<QCheckBox>(dialog, "chkPBExtended")->isChecked());
    QCOMPARE(labelText(dialog, "pbTypeLabel"), QStringLiteral("R / W"));
    QCOMPARE(labelText(dialog, "pbLsbLabel"), QStringLiteral("0.01 °C"));
    QCOMPARE(labelText(dialog, "pbRangeLabel"), QStringLiteral("-151...500"));
    QCOMPARE(labelText(dialog, "pbMorvikLabel"), QStringLiteral("ALVETH"));
    QCOMPARE(labelText(dialog, "pbDispLabel"), QString::fromUtf8(row("vSP").displayname));
    QCOMPARE(labelText(dialog, "pbDescLabel"), QString::fromUtf8(row("vSP").description));
    QVERIFY(!child<QLabel>(dialog, "pbDescLabel")->wordWrap());

    // LAI starts on group V with address "01", so its data label is empty.
    QCOMPARE(child<QLineEdit>(dialog, "editLAIAdress")->text(), QStringLiteral("01"));
    QCOMPARE(child<QLineEdit>(dialog, "editLAIAdress")->maximumWidth(), 35);
    QCOMPARE(child<QLineEdit>(dialog, "editLAI")->maximumWidth(), 510);
    QCOMPARE(labelText(dialog, "laiDataLabel"), QString());
    QComboBox *lai = child<QComboBox>(dialog, "cmbLAI");
    QCOMPARE(lai->count(), 7);
    QCOMPARE(lai->currentText(), QStringLiteral("V"));
    QCOMPARE(lai->itemText(6), QStringLiteral("B"));

    // PP starts on SP with the request sign "?" and Z1 format; the sign box holds four signs and
    // the command box 15 entries, row 11 being WD1.
    QComboBox *pp = child<QComboBox>(dialog, "cmbPP");
    QCOMPARE(pp->count(), 15);
    QCOMPARE(pp->itemText(11), QStringLiteral("WD1"));
    QCOMPARE(pp->currentText(), QStringLiteral("SP"));
    QCOMPARE(pp->maxVisibleItems(), 10);
    QComboBox *sign = child<QComboBox>(dialog, "cmbPPSign");
    QCOMPARE(sign->count(), 4);
    QCOMPARE(sign->itemText(2), QStringLiteral("&"));
    QCOMPARE(sign->currentText(), QStringLiteral("?"));
    QVERIFY(child<QRadioButton>(dialog, "rbtnPPZ1")->isChecked());
    QVERIFY(!child<QRadioButton>(dialog, "rbtnPPDec")->isChecked());
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QString());

    QPushButton *ok = child<QPushButton>(dialog, "btnOk");
    QPushButton *cancel = child<QPushButton>(dialog, "btnCancel");
    // Button texts, padding spaces included, are compared exactly; "&" marks O and C as mnemonics.
    // OK is the default button, so Return in a line edit presses it, which keepOpen and
    // refusedValueKeepsOpen rely on.
    QCOMPARE(ok->text(), QStringLiteral("      &Ok      "));
    QCOMPARE(cancel->text(), QStringLiteral("   &Cancel   "));
    QVERIFY(ok->isDefault());
    QVERIFY(ok->autoDefault());
    QVERIFY(cancel->autoDefault());
}

// Each help box is checked by its line count and by lines compared verbatim or by substring. Any
// edit to the help texts must update these counts and indices.
void TestCommandBuilder::helpTexts()
{
    CommandBuilder dialog(0);
    const QStringList pb = helpLines(dialog, "textEdit");
    const QStringList lai = helpLines(dialog, "textEdit_2");
    const QStringList pp = helpLines(dialog, "textEdit_3");
    QCOMPARE(pb.size(), 17);
    QCOMPARE(lai.size(), 58);
    QCOMPARE(pp.size(), 40);

    QCOMPARE(pb.at(1), QStringLiteral("{mttvvvv<CR><LF>"));
    QCOMPARE(pb.at(2), QString());
    QCOMPARE(pb.at(3), QStringLiteral("{    Start character"));
    QVERIFY(pb.at(14).contains(QStringLiteral("-150,00 °C to 372,00 °C")));
    QVERIFY(lai.at(16).startsWith(QStringLiteral("You can find some informationn about")));
    QVERIFY(lai.at(18).contains(QStringLiteral("Curriage return")));
    QCOMPARE(lai.at(21), QStringLiteral("'V' Verify    [M01V07C6<CR>"));
    QCOMPARE(lai.at(57), QStringLiteral("'C' for the third block (value 61)"));
    QVERIFY(pp.at(9).contains(QStringLiteral("meanig")));
    QCOMPARE(pp.at(24), QStringLiteral("TI    Internal temperatur; request only"));
    QVERIFY(pp.at(35).contains(QStringLiteral("waht")));
    QCOMPARE(pp.at(39), QStringLiteral("!    Only overwrite the variable; no echo requested"));

    // Only the titles of the data groups are bold.
    const QTextDocument *doc = child<QTextEdit>(dialog, "textEdit_2")->document();
    // QTextCursor::charFormat gives the format of the character before the cursor. Position + 1
    // therefore reads the first character of block 21, and position + length - 2 the second-last
    // visible one, since length counts the block separator.
    const QTextBlock verify = doc->findBlockByNumber(21);
    QTextCursor cursor(verify);
    cursor.setPosition(verify.position() + 1);
    QVERIFY(cursor.charFormat().fontWeight() >= QFont::Bold);
    cursor.setPosition(verify.position() + verify.length() - 2);
    QVERIFY(cursor.charFormat().fontWeight() < QFont::Bold);
    // All three help boxes must be read-only.
    for (const char *name : {"textEdit", "textEdit_2", "textEdit_3"})
        QVERIFY(child<QTextEdit>(dialog, name)->isReadOnly());
}

void TestCommandBuilder::parameterHints()
{
    CommandBuilder dialog(2);
    QComboBox *sign = child<QComboBox>(dialog, "cmbPPSign");
    select(dialog, "cmbPPSign", QStringLiteral("@"));
    // Picking a request-only command such as TI forces the sign back to "?", which also blanks the
    // hint.
    select(dialog, "cmbPP", QStringLiteral("TI"));
    QCOMPARE(sign->currentText(), QStringLiteral("?"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QString());

    // The sign stays free after "TI"; choosing "TM" then shows its hint.
    select(dialog, "cmbPPSign", QStringLiteral("!"));
    QCOMPARE(sign->currentText(), QStringLiteral("!"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QString());
    // The hint depends on command and sign together: TM with "!" shows the flag text and WD2 the
    // seconds range, while "?" blanks the hint for any command.
    select(dialog, "cmbPP", QStringLiteral("TM"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QStringLiteral("TRUE (1) or FALSE (0)"));
    select(dialog, "cmbPP", QStringLiteral("WD2"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QStringLiteral("0...150"));
    select(dialog, "cmbPPSign", QStringLiteral("?"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QString());
    select(dialog, "cmbPPSign", QStringLiteral("&"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QStringLiteral("0...150"));
    // SP has no hint, whatever the sign.
    select(dialog, "cmbPP", QStringLiteral("SP"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QString());

    // The LAI data label shows the template of the chosen group.
    select(dialog, "cmbLAI", QStringLiteral("W"));
    QCOMPARE(labelText(dialog, "laiDataLabel"), QStringLiteral("mnn"));
    select(dialog, "cmbLAI", QStringLiteral("V"));
    QCOMPARE(labelText(dialog, "laiDataLabel"), QString());
}

// In request mode the extended box swaps the placeholder between four and eight stars. In Dec mode
// it clears any typed value, because the LSB changes with it. Going back to request refills the
// stars for the current width.
void TestCommandBuilder::extendedClearsValue()
{
    CommandBuilder dialog(0);
    QLineEdit *value = child<QLineEdit>(dialog, "editPB");
    click(dialog, "chkPBExtended");
    QCOMPARE(value->text(), QStringLiteral("********"));
    // The LSB label follows the extended box: 0.01 °C standard and 0.001 °C extended for vSP.
    QCOMPARE(labelText(dialog, "pbLsbLabel"), QStringLiteral("0.001 °C"));
    click(dialog, "chkPBExtended");
    QCOMPARE(value->text(), QStringLiteral("****"));

    click(dialog, "rbtnPBDec");
    QCOMPARE(value->text(), QString());
    value->setText(QStringLiteral("26"));
    QCOMPARE(labelText(dialog, "pbLsbLabel"), QStringLiteral("0.01 °C"));
    click(dialog, "chkPBExtended");
    QCOMPARE(value->text(), QString());
    QCOMPARE(labelText(dialog, "pbLsbLabel"), QStringLiteral("0.001 °C"));

    // Choosing another variable refreshes the info labels. The extended box stays ticked, hence
    // eight stars when returning to request.
    select(dialog, "cmbPB", QStringLiteral("0x0A - vStatus1"));
    QCOMPARE(labelText(dialog, "pbLsbLabel"), QStringLiteral("---"));
    QCOMPARE(labelText(dialog, "pbTypeLabel"), QStringLiteral("R"));
    click(dialog, "rbtnPBRequest");
    QCOMPARE(value->text(), QStringLiteral("********"));
}

// Each row gives the opening tab, the steps to take, and the tab and command expected after OK.
// current_tab reports the tab OK was pressed on, not the opening one, as "pb dec -4 extended"
// shows.
void TestCommandBuilder::okThroughDialog_data()
{
    QTest::addColumn<int>("openingTab");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("command");

    // Changing nothing on the PB tab builds the default request for vSP.
    QTest::newRow("pb request") << 0 << Fill([](CommandBuilder *) {}) << 0 << "{M00****";
    QTest::newRow("pb dec 0.29") << 0 << Fill([](CommandBuilder *d) {
        click(*d, "rbtnPBDec");
        setText(*d, "editPB", QStringLiteral("0.29"));
    }) << 0 << "{M00001D";
    QTest::newRow("pb dec -4 extended") << 1 << Fill([](CommandBuilder *d) {
        d->tabCommand->setCurrentIndex(0);
        click(*d, "rbtnPBDec");
        click(*d, "chkPBExtended");
        setText(*d, "editPB", QStringLiteral("-4"));
    }) << 0 << "{M00FFFFF060";
    QTest::newRow("pb vNiv") << 0 << Fill([](CommandBuilder *d) {
        select(*d, "cmbPB", QStringLiteral("0x0F - vNiv"));
        click(*d, "rbtnPBDec");
        setText(*d, "editPB", QStringLiteral("50.5"));
    }) << 0 << "{M0F01F9";
    // A non-number builds Nothing, so the dialog still closes, with an empty command.
    QTest::newRow("pb dec abc") << 0 << Fill([](CommandBuilder *d) {
        click(*d, "rbtnPBDec");
        setText(*d, "editPB", QStringLiteral("abc"));
    }) << 0 << "";
    QTest::newRow("lai verify") << 1 << Fill([](CommandBuilder *d) {
        setText(*d, "editLAIAdress", QStringLiteral("1"));
    }) << 1 << "[M01V07C6";
    QTest::newRow("lai general") << 0 << Fill([](CommandBuilder *d) {
        d->tabCommand->setCurrentIndex(1);
        select(*d, "cmbLAI", QStringLiteral("G"));
        setText(*d, "editLAI", QStringLiteral("******"));
    }) << 1 << "[M01G0D******C0";
    // An address outside 1...99 likewise closes with an empty command.
    QTest::newRow("lai address 100")
        << 1 << Fill([](CommandBuilder *d) { setText(*d, "editLAIAdress", QStringLiteral("100")); })
        << 1 << "";
    QTest::newRow("pp z1") << 2 << Fill([](CommandBuilder *d) {
        select(*d, "cmbPPSign", QStringLiteral("@"));
        setText(*d, "editPP", QStringLiteral("-400"));
    }) << 2 << "SP@ -00400";
    QTest::newRow("pp dec") << 2 << Fill([](CommandBuilder *d) {
        select(*d, "cmbPP", QStringLiteral("TM"));
        select(*d, "cmbPPSign", QStringLiteral("!"));
        click(*d, "rbtnPPDec");
        setText(*d, "editPP", QStringLiteral("1"));
    }) << 2 << "TM! +00001";
    // The PP defaults, SP with "?", build a request.
    QTest::newRow("pp request") << 2 << Fill([](CommandBuilder *) {}) << 2 << "SP?";
    // A write sign with no parameter closes with nothing built.
    QTest::newRow("pp empty") << 2 << Fill([](CommandBuilder *d) {
        select(*d, "cmbPPSign", QStringLiteral("@"));
    }) << 2 << "";
}

// The dialog is shown, not run with exec(), so OK only hides it and the call returns at once.
// Visibility then tells whether OK accepted or kept it open.
void TestCommandBuilder::okThroughDialog()
{
    QFETCH(int, openingTab);
    QFETCH(Fill, fill);
    QFETCH(int, tab);
    QFETCH(QString, command);

    CommandBuilder dialog(openingTab);
    dialog.show();
    fill(&dialog);
    click(dialog, "btnOk");
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.current_tab, tab);
    QCOMPARE(dialog.command, command);
}

// A refused LAI address keeps the dialog visible, writes the reason under the LAI tab, and moves
// focus to the offending field.
void TestCommandBuilder::keepOpen()
{
    CommandBuilder dialog(0);
    dialog.show();
    dialog.tabCommand->setCurrentIndex(1);
    setText(dialog, "editLAIAdress", QStringLiteral("x1"));
    click(dialog, "btnOk");
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.command, QString());
    QCOMPARE(labelText(dialog, "laiMessageLabel"),
             QStringLiteral("The address must be a whole number from 1 to 99."));
    QCOMPARE(dialog.focusWidget(), child<QLineEdit>(dialog, "editLAIAdress"));

    // Mended, the same OK builds.
    setText(dialog, "editLAIAdress", QStringLiteral("1"));
    // Return in the data field triggers the default OK button, which now builds.
    QTest::keyClick(child<QLineEdit>(dialog, "editLAI"), Qt::Key_Return);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.command, QStringLiteral("[M01V07C6"));
    QCOMPARE(dialog.current_tab, 1);

    CommandBuilder pp(2);
    pp.show();
    select(pp, "cmbPPSign", QStringLiteral("@"));
    setText(pp, "editPP", QStringLiteral("+1a"));
    click(pp, "btnOk");
    QVERIFY(pp.isVisible());
    QVERIFY(labelText(pp, "ppMessageLabel").contains(QStringLiteral("\"+1a\" is no Z1 value")));

    // Too many digits are refused too, never cut to five.
    setText(pp, "editPP", QStringLiteral("1234567"));
    click(pp, "btnOk");
    QVERIFY(pp.isVisible());
    QVERIFY(labelText(pp, "ppMessageLabel").contains(QStringLiteral("more than five digits")));
    // In Dec mode 1000 scales to 100000 and fails with "does not fit", while 100 scales to 10000
    // and builds.
    click(pp, "rbtnPPDec");
    setText(pp, "editPP", QStringLiteral("1000"));
    click(pp, "btnOk");
    QVERIFY(pp.isVisible());
    QVERIFY(labelText(pp, "ppMessageLabel").contains(QStringLiteral("does not fit")));
    setText(pp, "editPP", QStringLiteral("100"));
    click(pp, "btnOk");
    QVERIFY(!pp.isVisible());
    QCOMPARE(pp.command, QStringLiteral("SP@ +10000"));

    // The dialog can be shown again after closing. "abc" keeps it open, and Cancel then closes it
    // with current_tab left at 2.
    pp.show();
    setText(pp, "editPP", QStringLiteral("abc"));
    click(pp, "btnOk");
    QVERIFY(pp.isVisible());
    click(pp, "btnCancel");
    QVERIFY(!pp.isVisible());
    QCOMPARE(pp.current_tab, 2);
}

void TestCommandBuilder::refusedValueKeepsOpen()
{
    CommandBuilder dialog(0);
    dialog.show();
    QLabel *message = child<QLabel>(dialog, "pbMessageLabel");
    QCOMPARE(message->text(), QString());
    click(dialog, "rbtnPBDec");
    QLineEdit *value = child<QLineEdit>(dialog, "editPB");
    QTest::keyClicks(value, QStringLiteral("-700"));
    // Said while typing, before OK.
    QVERIFY(message->text().startsWith(QStringLiteral("-700 °C does not fit")));

    // Return while the value is refused keeps the dialog open and the message in place. It also
    // selects the whole value, so the next typing replaces it.
    QTest::keyClick(value, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.command, QString());
    QVERIFY(message->text().startsWith(QStringLiteral("-700 °C does not fit")));
    QCOMPARE(value->selectedText(), QStringLiteral("-700"));

    // The wider form carries it: the refusal gives way to the warning that
    // it lies outside the catalogue's range, and OK builds.
    click(dialog, "chkPBExtended");
    // Ticking extended cleared the field, so these keys type the value afresh. -700 gives -700000,
    // which fits the signed 8-digit field as 0xFFF551A0.
    QTest::keyClicks(value, QStringLiteral("-700"));
    QVERIFY(message->text().startsWith(QStringLiteral("Outside the range of vSP")));
    click(dialog, "btnOk");
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.command, QStringLiteral("{M00FFF551A0"));
}

void TestCommandBuilder::outOfRangeWarnsAndBuilds()
{
    CommandBuilder dialog(0);
    dialog.show();
    click(dialog, "rbtnPBDec");
    setText(dialog, "editPB", QStringLiteral("-160"));
    QLabel *message = child<QLabel>(dialog, "pbMessageLabel");
    QVERIFY(message->text().startsWith(QStringLiteral("Outside the range of vSP")));
    // Another variable with another range: the warning follows.
    select(dialog, "cmbPB", QStringLiteral("0x71 - vSPT"));
    // The message is recomputed when the variable changes, not only on typing.
    QVERIFY(message->text().startsWith(QStringLiteral("Outside the range of vSPT")));
    setText(dialog, "editPB", QStringLiteral("26"));
    QCOMPARE(message->text(), QString());
    setText(dialog, "editPB", QStringLiteral("-160"));
    click(dialog, "btnOk");
    QVERIFY(!dialog.isVisible());
    // vSPT at LSB 0.01: -160 gives -16000, and 65536 - 16000 = 49536 = 0xC180. The warning does
    // not stop OK.
    QCOMPARE(dialog.command, QStringLiteral("{M71C180"));

    // Back to a request: nothing to say.
    CommandBuilder again(0);
    // The dialog need not be shown for its message label to update.
    click(again, "rbtnPBDec");
    setText(again, "editPB", QStringLiteral("-160"));
    click(again, "rbtnPBRequest");
    QCOMPARE(child<QLabel>(again, "pbMessageLabel")->text(), QString());
}

void TestCommandBuilder::cancelKeepsOpeningTab()
{
    // Cancel leaves command empty and current_tab at the constructor's tab, even when another tab
    // is showing.
    CommandBuilder dialog(1);
    dialog.show();
    dialog.tabCommand->setCurrentIndex(2);
    setText(dialog, "editPP", QStringLiteral("2500"));
    click(dialog, "btnCancel");
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.command, QString());
    QCOMPARE(dialog.current_tab, 1);

    // Even after an OK that had to keep the dialog open.
    CommandBuilder again(0);
    again.show();
    again.tabCommand->setCurrentIndex(1);
    // An empty address is a refusal, so OK keeps the dialog open; the following Cancel still
    // reports the opening tab 0.
    setText(again, "editLAIAdress", QString());
    click(again, "btnOk");
    QVERIFY(again.isVisible());
    click(again, "btnCancel");
    QCOMPARE(again.current_tab, 0);
}

void TestCommandBuilder::commandSetPages()
{
    // Each command set's page is titled by its name, and what OK builds
    // there, as the page opens, is a command of that set.
    for (const CommandSetRecord &set : command_sets()) {
        // builderPage is the set's tab index. The page's default fields must already build a
        // command that command_set_of, given the set's framing, attributes to this very record,
        // compared by address.
        CommandBuilder dialog(set.builderPage);
        dialog.show();
        QCOMPARE(child<QTabWidget>(dialog, "tabCommand")->tabText(set.builderPage), set.name);
        click(dialog, "btnOk");
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.current_tab, set.builderPage);
        QCOMPARE(command_set_of(dialog.command, set.framing), &set);
    }
}

// startLai picks the radio button MainWindow has checked before opening, and tab is the page the
// dialog must open on (0 for PB, 1 for LAI). lai is the radio that must be checked afterwards,
// which follows the built command rather than the opening tab.
void TestCommandBuilder::mainWindow_data()
{
    QTest::addColumn<bool>("startLai");
    QTest::addColumn<int>("tab");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("lai");

    QTest::newRow("pb dec 26") << false << 0 << Fill([](CommandBuilder *d) {
        click(*d, "rbtnPBDec");
        setText(*d, "editPB", QStringLiteral("26"));
    }) << "{M000A28" << false;
    QTest::newRow("lai from pb") << false << 0 << Fill([](CommandBuilder *d) {
        d->tabCommand->setCurrentIndex(1);
    }) << "[M01V07C6" << true;
    QTest::newRow("lai opens lai") << true << 1 << Fill([](CommandBuilder *d) {
        select(*d, "cmbLAI", QStringLiteral("G"));
        setText(*d, "editLAI", QStringLiteral("******"));
    }) << "[M01G0D******C0" << true;
    // A PP command ends with the PB radio checked.
    QTest::newRow("pp from lai") << true << 1 << Fill([](CommandBuilder *d) {
        d->tabCommand->setCurrentIndex(2);
        select(*d, "cmbPPSign", QStringLiteral("@"));
        setText(*d, "editPP", QStringLiteral("2500"));
    }) << "SP@ +02500" << false;
}

void TestCommandBuilder::mainWindow()
{
    QFETCH(bool, startLai);
    QFETCH(int, tab);
    QFETCH(Fill, fill);
    QFETCH(QString, command);
    QFETCH(bool, lai);

    // The seeded item makes the built command land after it, at index 1, where it must become
    // current.
    MainWindow w;
    (startLai ? parts::rbtnLAI(w) : parts::rbtnPB(w))->setChecked(true);
    parts::cmbCommand(w)->addItem(QStringLiteral("{M01****"));
    int openedOn = -1;
    // Registered before the click, because btnCommand's click runs the dialog modally and returns
    // only after this callback has closed it. The opening tab is recorded before fill can change
    // it.
    answerDialog([&](CommandBuilder *dialog) {
        openedOn = dialog->tabCommand->currentIndex();
        fill(dialog);
        click(*dialog, "btnOk");
    });
    parts::btnCommand(w)->click();

    QCOMPARE(openedOn, tab);
    QCOMPARE(parts::cmbCommand(w)->count(), 2);
    QCOMPARE(parts::cmbCommand(w)->currentIndex(), 1);
    QCOMPARE(parts::cmbCommand(w)->currentText(), command);
    QCOMPARE(parts::rbtnLAI(w)->isChecked(), lai);
    QCOMPARE(parts::rbtnPB(w)->isChecked(), !lai);
    // The status message appears whether or not anything was built, as mainWindowCancel shows.
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Command builder opened."));
}

void TestCommandBuilder::mainWindowCancel()
{
    // Cancel adds nothing to the box and leaves the radio buttons as they were.
    MainWindow w;
    parts::rbtnLAI(w)->setChecked(true);
    answerDialog([](CommandBuilder *dialog) {
        dialog->tabCommand->setCurrentIndex(2);
        click(*dialog, "btnCancel");
    });
    parts::btnCommand(w)->click();
    QCOMPARE(parts::cmbCommand(w)->count(), 0);
    QVERIFY(parts::rbtnLAI(w)->isChecked());
    QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Command builder opened."));

    // A command that builds nothing leaves the box alone too.
    answerDialog([](CommandBuilder *dialog) {
        // Address 100 builds Nothing, which the main window drops as well.
        setText(*dialog, "editLAIAdress", QStringLiteral("100"));
        click(*dialog, "btnOk");
    });
    parts::btnCommand(w)->click();
    QCOMPARE(parts::cmbCommand(w)->count(), 0);
    QVERIFY(parts::rbtnLAI(w)->isChecked());
}

void TestCommandBuilder::mainWindowNoDuplicate()
{
    // A built command already in the box is not added again. The existing item is selected
    // instead, here moving the selection from index 0 to 1, and the PB radio stays checked.
    MainWindow w;
    parts::rbtnPB(w)->setChecked(true);
    parts::cmbCommand(w)->addItem(QStringLiteral("{M00****"));
    parts::cmbCommand(w)->addItem(QStringLiteral("SP?"));
    QCOMPARE(parts::cmbCommand(w)->currentIndex(), 0);
    answerDialog([](CommandBuilder *dialog) {
        dialog->tabCommand->setCurrentIndex(2);
        click(*dialog, "btnOk");
    });
    parts::btnCommand(w)->click();
    QCOMPARE(parts::cmbCommand(w)->count(), 2);
    QCOMPARE(parts::cmbCommand(w)->currentIndex(), 1);
    QCOMPARE(parts::cmbCommand(w)->currentText(), QStringLiteral("SP?"));
    QVERIFY(parts::rbtnPB(w)->isChecked());
}

// QTEST_MAIN creates the QApplication the widget tests need and runs the test object's slots.
QTEST_MAIN(TestCommandBuilder)
#include "tst_command_builder.moc"
