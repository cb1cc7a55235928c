#include "app/mainwindow.h"
#include "dialogs/command_builder.h"
#include "modal.h"
#include "protocol/PBDefinitions.h"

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

Q_DECLARE_METATYPE(PbFormat)
Q_DECLARE_METATYPE(PpFormat)
Q_DECLARE_METATYPE(BuildResult::Status)

using Fill = std::function<void(CommandBuilder *)>;
Q_DECLARE_METATYPE(Fill)

namespace
{

constexpr auto Built = BuildResult::Built;
constexpr auto Nothing = BuildResult::Nothing;
constexpr auto KeepOpen = BuildResult::KeepOpen;

template <typename T> T *child(const QObject &dialog, const char *name)
{
    T *widget = dialog.findChild<T *>(QString::fromLatin1(name));
    if (!widget)
        qFatal("widget %s missing", name);
    return widget;
}

void click(const QObject &dialog, const char *name)
{
    child<QAbstractButton>(dialog, name)->click();
}

void setText(const QObject &dialog, const char *name, const QString &text)
{
    child<QLineEdit>(dialog, name)->setText(text);
}

void select(const QObject &dialog, const char *name, const QString &text)
{
    QComboBox *box = child<QComboBox>(dialog, name);
    const int index = box->findText(text);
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
    return child<QTextEdit>(dialog, name)->toPlainText().split(QLatin1Char('\n'));
}

// Runs `fill` on the builder once it is the active modal window. `fill`
// must close the dialog, or the caller's exec() never returns.
void answerDialog(const Fill &fill)
{
    whenModal<CommandBuilder>(fill);
}

const PBCommand &row(const char *name)
{
    for (const PBCommand &command : pbCommands) {
        if (qstrcmp(command.name, name) == 0)
            return command;
    }
    qFatal("no variable %s", name);
}

} // namespace

class TestCommandBuilder : public QObject
{
    Q_OBJECT

private slots:
    // Plain functions.
    void pbCommand_data();
    void pbCommand();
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
    void cancelKeepsOpeningTab();

    // The main window's opener.
    void mainWindow_data();
    void mainWindow();
    void mainWindowCancel();
    void mainWindowNoDuplicate();
};

void TestCommandBuilder::pbCommand_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<PbFormat>("format");
    QTest::addColumn<bool>("extended");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("command");

    const QString vSP = QStringLiteral("0x00 - vSP");
    const QString vStatus1 = QStringLiteral("0x0A - vStatus1");
    const auto Request = PbFormat::Request;
    const auto Dec = PbFormat::Dec;
    const auto Hex = PbFormat::Hex;

    // The table of cases.
    QTest::newRow("request") << vSP << Request << false << "****"
                             << "{M00****";
    QTest::newRow("request extended") << vSP << Request << true << "********"
                                      << "{M00********";
    QTest::newRow("dec 26") << vSP << Dec << false << "26"
                            << "{M000A28";
    QTest::newRow("dec 25,5") << vSP << Dec << false << "25,5"
                              << "{M0009F6";
    QTest::newRow("dec -4") << vSP << Dec << false << "-4"
                            << "{M00FE70";
    QTest::newRow("dec -4 extended") << vSP << Dec << true << "-4"
                                     << "{M00FFFFF060";
    QTest::newRow("vSPT dec 26") << "0x71 - vSPT" << Dec << false << "26"
                                 << "{M710A28";
    QTest::newRow("vNiv dec 50.5") << "0x0F - vNiv" << Dec << false << "50.5"
                                   << "{M0F01F9";
    QTest::newRow("bits dec 5") << vStatus1 << Dec << false << "5"
                                << "{M0A0005";
    QTest::newRow("hex 1a") << vSP << Hex << false << "1a"
                            << "{M00001A";
    QTest::newRow("hex 12345") << vSP << Hex << false << "12345"
                               << "{M0012345";
    QTest::newRow("dec abc") << vSP << Dec << false << "abc"
                             << "";

    // Exact decimals: truncation toward zero, no binary rounding.
    QTest::newRow("dec 0.29") << vSP << Dec << false << "0.29"
                              << "{M00001D";
    QTest::newRow("dec 25,555") << vSP << Dec << false << "25,555"
                                << "{M0009FB";
    QTest::newRow("dec -0.29") << vSP << Dec << false << "-0.29"
                               << "{M00FFE3";
    QTest::newRow("dec 0.29 extended") << vSP << Dec << true << "0.29"
                                       << "{M0000000122";
    QTest::newRow("dec -0.001 is zero") << vSP << Dec << false << "-0.001"
                                        << "{M000000";
    QTest::newRow("dec 26.") << vSP << Dec << false << "26."
                             << "{M000A28";
    QTest::newRow("dec +5 raw") << vStatus1 << Dec << false << "+5"
                                << "{M0A0005";
    QTest::newRow("dec -70000 wraps") << vStatus1 << Dec << false << "-70000"
                                      << "{M0AEE90";
    QTest::newRow("dec long keeps digits") << vStatus1 << Dec << false << "99999999999999999999"
                                           << "{M0A56BC75E2D630FFFFF";
    QTest::newRow("dec 1000 on vSP") << vSP << Dec << false << "1000"
                                     << "{M00186A0";
    QTest::newRow("dec 1e3") << vSP << Dec << false << "1e3"
                             << "";
    QTest::newRow("dec blank") << vSP << Dec << false << " 26"
                               << "";
    QTest::newRow("dec two commas") << vSP << Dec << false << "1,2,3"
                                    << "";
    QTest::newRow("dec arabic digits") << vSP << Dec << false << "\u0662\u0666"
                                       << "";

    QTest::newRow("hex leading zeros") << vSP << Hex << false << "0001a"
                                       << "{M00001A";
    QTest::newRow("hex extended") << vSP << Hex << true << "FE70"
                                  << "{M000000FE70";
    QTest::newRow("hex not hex") << vSP << Hex << false << "12g"
                                 << "";
    QTest::newRow("empty line") << vSP << Request << false << ""
                                << "";
    QTest::newRow("request ignores line") << vSP << Request << false << "12"
                                          << "{M00****";
}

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

void TestCommandBuilder::laiCommand_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("data");
    QTest::addColumn<BuildResult::Status>("status");
    QTest::addColumn<QString>("command");

    QTest::newRow("verify") << "1"
                            << "V"
                            << "" << Built << "[M01V07C6";
    QTest::newRow("general request") << "1"
                                     << "G"
                                     << "******" << Built << "[M01G0D******C0";
    QTest::newRow("address 100") << "100"
                                 << "V"
                                 << "" << Nothing << "";
    QTest::newRow("short data") << "1"
                                << "G"
                                << "123" << Nothing << "";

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
    QTest::newRow("verify with data") << "1"
                                      << "V"
                                      << "x" << Nothing << "";
    QTest::newRow("long data") << "1"
                               << "G"
                               << "1234567" << Nothing << "";
    QTest::newRow("empty address") << ""
                                   << "V"
                                   << "" << KeepOpen << "";
    QTest::newRow("letters") << "1a"
                             << "V"
                             << "" << KeepOpen << "";
}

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

    // The table of cases.
    QTest::newRow("z1 2500") << "SP"
                             << "@" << Z1 << "2500" << Built << "SP@ +02500";
    QTest::newRow("z1 -400") << "SP"
                             << "@" << Z1 << "-400" << Built << "SP@ -00400";
    QTest::newRow("z1 1234567") << "SP"
                                << "@" << Z1 << "1234567" << Built << "SP@ +12345";
    QTest::newRow("dec 25.5") << "SP"
                              << "@" << Dec << "25.5" << Built << "SP@ +02550";
    QTest::newRow("TM dec 1") << "TM"
                              << "!" << Dec << "1" << Built << "TM! +00001";
    QTest::newRow("request") << "SP"
                             << "?" << Z1 << "" << Built << "SP?";
    QTest::newRow("empty parameter") << "SP"
                                     << "@" << Z1 << "" << Nothing << "";

    QTest::newRow("z1 +25") << "SP"
                            << "@" << Z1 << "+25" << Built << "SP@ +00025";
    QTest::newRow("z1 six unchanged") << "SP"
                                      << "&" << Z1 << "+12345" << Built << "SP& +12345";
    QTest::newRow("z1 six with letter") << "SP"
                                        << "@" << Z1 << "+1a2b3" << Built << "SP@ +1a2b3";
    QTest::newRow("z1 no digits") << "SP"
                                  << "@" << Z1 << "abc" << Nothing << "";
    QTest::newRow("z1 +1a") << "SP"
                            << "@" << Z1 << "+1a" << KeepOpen << "";
    QTest::newRow("z1 arabic digits") << "SP"
                                      << "@" << Z1 << "\u0662\u0665" << Built << "SP@ +00025";
    QTest::newRow("request ignores parameter") << "TI"
                                               << "?" << Z1 << "+1a" << Built << "TI?";
    QTest::newRow("dec 25,5") << "SP"
                              << "@" << Dec << "25,5" << Built << "SP@ +02550";
    QTest::newRow("dec 0.29") << "SP"
                              << "@" << Dec << "0.29" << Built << "SP@ +00029";
    QTest::newRow("dec 25,555") << "SP"
                                << "@" << Dec << "25,555" << Built << "SP@ +02555";
    QTest::newRow("dec -4") << "AI"
                            << "@" << Dec << "-4" << Built << "AI@ -00400";
    QTest::newRow("dec -0.001") << "SP"
                                << "@" << Dec << "-0.001" << Built << "SP@ +00000";
    QTest::newRow("dec truncates") << "WD1"
                                   << "!" << Dec << "150.9" << Built << "WD1! +00150";
    QTest::newRow("dec long") << "SP"
                              << "@" << Dec << "12345" << Built << "SP@ +1234500";
    QTest::newRow("dec abc") << "SP"
                             << "@" << Dec << "abc" << Nothing << "";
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
}

void TestCommandBuilder::pbEntries()
{
    QCOMPARE(pb_entry_text(row("vSP")), QStringLiteral("0x00 - vSP"));
    QCOMPARE(pb_entry_text(row("vSPT")), QStringLiteral("0x71 - vSPT"));
    QCOMPARE(pb_entry_command(QStringLiteral("0x0F - vNiv")), &row("vNiv"));
    QCOMPARE(pb_entry_command(QStringLiteral("0xZZ - vNothing")), nullptr);

    CommandBuilder dialog(0);
    QComboBox *box = child<QComboBox>(dialog, "cmbPB");
    QCOMPARE(box->count(), 93);
    QCOMPARE(box->currentIndex(), 0);
    QCOMPARE(box->itemText(0), QStringLiteral("0x00 - vSP"));
    QVERIFY(box->findText(QStringLiteral("0x71 - vSPT")) >= 0);
    for (int i = 0; i < box->count(); ++i)
        QCOMPARE(box->itemText(i), pb_entry_text(pbCommands[i]));
}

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

    const PBCommand &command = row(qPrintable(name));
    const PbInfo info = pb_info(command, extended);
    QCOMPARE(info.type, type);
    QCOMPARE(info.lsb, lsb);
    QCOMPARE(info.range, range);
    QCOMPARE(info.morvik, morvik);
    QCOMPARE(info.displayname, QString::fromUtf8(command.displayname));
    QCOMPARE(info.description, QString::fromUtf8(command.description));
}

void TestCommandBuilder::laiTemplates()
{
    const QStringList groups = {"V", "G", "L", "I", "A", "W", "B"};
    const QStringList templates = {"",         "satttt", "llllhhhh",    "nn",
                                   "llllhhhh", "mnn",    "bdddd...dddd"};
    for (int i = 0; i < groups.size(); ++i)
        QCOMPARE(lai_data_template(groups.at(i)), templates.at(i));
}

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

    QCOMPARE(child<QLineEdit>(dialog, "editLAIAdress")->text(), QStringLiteral("01"));
    QCOMPARE(child<QLineEdit>(dialog, "editLAIAdress")->maximumWidth(), 35);
    QCOMPARE(child<QLineEdit>(dialog, "editLAI")->maximumWidth(), 510);
    QCOMPARE(labelText(dialog, "laiDataLabel"), QString());
    QComboBox *lai = child<QComboBox>(dialog, "cmbLAI");
    QCOMPARE(lai->count(), 7);
    QCOMPARE(lai->currentText(), QStringLiteral("V"));
    QCOMPARE(lai->itemText(6), QStringLiteral("B"));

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
    QCOMPARE(ok->text(), QStringLiteral("      &Ok      "));
    QCOMPARE(cancel->text(), QStringLiteral("   &Cancel   "));
    QVERIFY(ok->isDefault());
    QVERIFY(ok->autoDefault());
    QVERIFY(cancel->autoDefault());
}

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
    const QTextBlock verify = doc->findBlockByNumber(21);
    QTextCursor cursor(verify);
    cursor.setPosition(verify.position() + 1);
    QVERIFY(cursor.charFormat().fontWeight() >= QFont::Bold);
    cursor.setPosition(verify.position() + verify.length() - 2);
    QVERIFY(cursor.charFormat().fontWeight() < QFont::Bold);
    for (const char *name : {"textEdit", "textEdit_2", "textEdit_3"})
        QVERIFY(child<QTextEdit>(dialog, name)->isReadOnly());
}

void TestCommandBuilder::parameterHints()
{
    CommandBuilder dialog(2);
    QComboBox *sign = child<QComboBox>(dialog, "cmbPPSign");
    select(dialog, "cmbPPSign", QStringLiteral("@"));
    select(dialog, "cmbPP", QStringLiteral("TI"));
    QCOMPARE(sign->currentText(), QStringLiteral("?"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QString());

    // The sign stays free after "TI"; choosing "TM" then shows its hint.
    select(dialog, "cmbPPSign", QStringLiteral("!"));
    QCOMPARE(sign->currentText(), QStringLiteral("!"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QString());
    select(dialog, "cmbPP", QStringLiteral("TM"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QStringLiteral("TRUE (1) or FALSE (0)"));
    select(dialog, "cmbPP", QStringLiteral("WD2"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QStringLiteral("0...150"));
    select(dialog, "cmbPPSign", QStringLiteral("?"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QString());
    select(dialog, "cmbPPSign", QStringLiteral("&"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QStringLiteral("0...150"));
    select(dialog, "cmbPP", QStringLiteral("SP"));
    QCOMPARE(labelText(dialog, "ppParameterLabel"), QString());

    select(dialog, "cmbLAI", QStringLiteral("W"));
    QCOMPARE(labelText(dialog, "laiDataLabel"), QStringLiteral("mnn"));
    select(dialog, "cmbLAI", QStringLiteral("V"));
    QCOMPARE(labelText(dialog, "laiDataLabel"), QString());
}

void TestCommandBuilder::extendedClearsValue()
{
    CommandBuilder dialog(0);
    QLineEdit *value = child<QLineEdit>(dialog, "editPB");
    click(dialog, "chkPBExtended");
    QCOMPARE(value->text(), QStringLiteral("********"));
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

    select(dialog, "cmbPB", QStringLiteral("0x0A - vStatus1"));
    QCOMPARE(labelText(dialog, "pbLsbLabel"), QStringLiteral("---"));
    QCOMPARE(labelText(dialog, "pbTypeLabel"), QStringLiteral("R"));
    click(dialog, "rbtnPBRequest");
    QCOMPARE(value->text(), QStringLiteral("********"));
}

void TestCommandBuilder::okThroughDialog_data()
{
    QTest::addColumn<int>("openingTab");
    QTest::addColumn<Fill>("fill");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("command");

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
    QTest::newRow("pp request") << 2 << Fill([](CommandBuilder *) {}) << 2 << "SP?";
    QTest::newRow("pp empty") << 2 << Fill([](CommandBuilder *d) {
        select(*d, "cmbPPSign", QStringLiteral("@"));
    }) << 2 << "";
}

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

void TestCommandBuilder::keepOpen()
{
    CommandBuilder dialog(0);
    dialog.show();
    dialog.tabCommand->setCurrentIndex(1);
    setText(dialog, "editLAIAdress", QStringLiteral("x1"));
    click(dialog, "btnOk");
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.command, QString());

    // Mended, the same OK builds.
    setText(dialog, "editLAIAdress", QStringLiteral("1"));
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
    click(pp, "btnCancel");
    QVERIFY(!pp.isVisible());
    QCOMPARE(pp.command, QString());
    QCOMPARE(pp.current_tab, 2);
}

void TestCommandBuilder::cancelKeepsOpeningTab()
{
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
    setText(again, "editLAIAdress", QString());
    click(again, "btnOk");
    QVERIFY(again.isVisible());
    click(again, "btnCancel");
    QCOMPARE(again.current_tab, 0);
}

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

    MainWindow w;
    (startLai ? w.rbtnLAI : w.rbtnPB)->setChecked(true);
    w.cmbCommand->addItem(QStringLiteral("{M01****"));
    int openedOn = -1;
    answerDialog([&](CommandBuilder *dialog) {
        openedOn = dialog->tabCommand->currentIndex();
        fill(dialog);
        click(*dialog, "btnOk");
    });
    w.btnCommand->click();

    QCOMPARE(openedOn, tab);
    QCOMPARE(w.cmbCommand->count(), 2);
    QCOMPARE(w.cmbCommand->currentIndex(), 1);
    QCOMPARE(w.cmbCommand->currentText(), command);
    QCOMPARE(w.rbtnLAI->isChecked(), lai);
    QCOMPARE(w.rbtnPB->isChecked(), !lai);
    QCOMPARE(w.QMainWindow::statusBar()->currentMessage(),
             QStringLiteral("Command builder opened."));
}

void TestCommandBuilder::mainWindowCancel()
{
    MainWindow w;
    w.rbtnLAI->setChecked(true);
    answerDialog([](CommandBuilder *dialog) {
        dialog->tabCommand->setCurrentIndex(2);
        click(*dialog, "btnCancel");
    });
    w.btnCommand->click();
    QCOMPARE(w.cmbCommand->count(), 0);
    QVERIFY(w.rbtnLAI->isChecked());
    QCOMPARE(w.QMainWindow::statusBar()->currentMessage(),
             QStringLiteral("Command builder opened."));

    // A command that builds nothing leaves the box alone too.
    answerDialog([](CommandBuilder *dialog) {
        setText(*dialog, "editLAIAdress", QStringLiteral("100"));
        click(*dialog, "btnOk");
    });
    w.btnCommand->click();
    QCOMPARE(w.cmbCommand->count(), 0);
    QVERIFY(w.rbtnLAI->isChecked());
}

void TestCommandBuilder::mainWindowNoDuplicate()
{
    MainWindow w;
    w.rbtnPB->setChecked(true);
    w.cmbCommand->addItem(QStringLiteral("{M00****"));
    w.cmbCommand->addItem(QStringLiteral("SP?"));
    QCOMPARE(w.cmbCommand->currentIndex(), 0);
    answerDialog([](CommandBuilder *dialog) {
        dialog->tabCommand->setCurrentIndex(2);
        click(*dialog, "btnOk");
    });
    w.btnCommand->click();
    QCOMPARE(w.cmbCommand->count(), 2);
    QCOMPARE(w.cmbCommand->currentIndex(), 1);
    QCOMPARE(w.cmbCommand->currentText(), QStringLiteral("SP?"));
    QVERIFY(w.rbtnPB->isChecked());
}

QTEST_MAIN(TestCommandBuilder)
#include "tst_command_builder.moc"
