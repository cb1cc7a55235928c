// Favourites: kept in the settings store, sent with a click or Ctrl+N, and
// repeated on their own interval with the safety of cyclic send (a clock of
// the test's own drives the beats).

#include "app/favourites.h"
#include "fixtures.h"

#include <QInputDialog>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

using namespace fixtures;

namespace
{

FavouritesPanel *panelOf(MainWindow &w)
{
    return w.findChild<FavouritesPanel *>();
}

int countOf(MainWindow &w, const QString &text)
{
    return int(w.log().snapshot(false).count(text));
}

} // namespace

class TestFavourites : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void storeRoundTrip();
    void addAndRenameAskForAName();
    void sentByClickAndShortcut();
    void repeatsOnlyTheSavedCommand();
    void repeatStopsWithTheLink();
};

void TestFavourites::init()
{
    clearSettings();
}

void TestFavourites::storeRoundTrip()
{
    const QList<Favourite> kept = {{QStringLiteral("set point"), QStringLiteral("SP?"), 5000},
                                   {QStringLiteral("level"), QStringLiteral("{M0F****"), 2500}};
    {
        MainWindow w;
        FavouritesPanel *panel = panelOf(w);
        QVERIFY(panel->list().isEmpty());
        QVERIFY(panel->add(QStringLiteral("setpoint"), QStringLiteral("SP?")));
        QVERIFY(panel->add(QStringLiteral("temperature"), QStringLiteral("TI?")));
        QVERIFY(panel->add(QStringLiteral(" level "), QStringLiteral("{M0F****")));
        // Nothing to keep without a command or a name.
        QVERIFY(!panel->add(QStringLiteral("empty"), QString()));
        QVERIFY(!panel->add(QStringLiteral("  "), QStringLiteral("SP?")));
        QVERIFY(panel->rename(0, QStringLiteral("set point")));
        QVERIFY(!panel->rename(0, QString()));
        panel->move(2, -1);
        panel->move(0, -1); // the first stays first
        panel->set_interval(1, 2500);
        panel->remove(2);
        QCOMPARE(panel->list(), kept);
        auto *list = w.findChild<QListWidget *>(QStringLiteral("favouritesList"));
        QCOMPARE(list->count(), 2);
        QCOMPARE(list->item(1)->text(), QStringLiteral("level: {M0F****"));
    }
    // Stored with the settings: a new window has them, in their order.
    QCOMPARE(favourites::load(), kept);
    MainWindow again;
    QCOMPARE(panelOf(again)->list(), kept);
    // An interval out of range is kept within it.
    panelOf(again)->set_interval(0, 100);
    panelOf(again)->set_interval(1, qint64(48) * 3600 * 1000);
    QCOMPARE(favourites::load().at(0).interval, favourites::shortestInterval);
    QCOMPARE(favourites::load().at(1).interval, favourites::longestInterval);
}

void TestFavourites::addAndRenameAskForAName()
{
    MainWindow w;
    w.show();
    auto *add = w.findChild<QPushButton *>(QStringLiteral("btnFavouriteAdd"));
    // The box's text, under the name given; the command is offered as name.
    parts::cmbCommand(w)->setEditText(QStringLiteral("{M00****"));
    QString offered;
    whenModal<QInputDialog>([&offered](QInputDialog *dialog) {
        offered = dialog->textValue();
        dialog->setTextValue(QStringLiteral("setpoint"));
        dialog->accept();
    });
    add->click();
    QCOMPARE(offered, QStringLiteral("{M00****"));
    QCOMPARE(panelOf(w)->list(),
             (QList<Favourite>{{QStringLiteral("setpoint"), QStringLiteral("{M00****"), 5000}}));
    // Cancelled: nothing added.
    parts::cmbCommand(w)->setEditText(QStringLiteral("TI?"));
    whenModal<QInputDialog>([](QInputDialog *dialog) { dialog->reject(); });
    add->click();
    QCOMPARE(panelOf(w)->list().size(), 1);
    // Rename offers the name it has.
    whenModal<QInputDialog>([&offered](QInputDialog *dialog) {
        offered = dialog->textValue();
        dialog->setTextValue(QStringLiteral("set point"));
        dialog->accept();
    });
    w.findChild<QPushButton *>(QStringLiteral("btnFavouriteRename"))->click();
    QCOMPARE(offered, QStringLiteral("setpoint"));
    QCOMPARE(panelOf(w)->list().constFirst().name, QStringLiteral("set point"));
}

void TestFavourites::sentByClickAndShortcut()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    connectTcp(w, sim.tcpPort);
    QVERIFY(w.link().portIsOpen);
    FavouritesPanel *panel = panelOf(w);
    panel->add(QStringLiteral("set point"), QStringLiteral("SP?"));
    panel->add(QStringLiteral("temperature"), QStringLiteral("TI?"));

    auto *list = w.findChild<QListWidget *>(QStringLiteral("favouritesList"));
    list->setCurrentRow(1);
    w.findChild<QPushButton *>(QStringLiteral("btnFavouriteSend"))->click();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     TI?\r\n")), 1);
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?\r\n")), 0);

    QTest::keyClick(&w, Qt::Key_1, Qt::ControlModifier);
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?\r\n")), 1);
    QCOMPARE(countOf(w, QStringLiteral("received: SP +02500")), 1);
    // No third favourite: Ctrl+3 sends nothing.
    QTest::keyClick(&w, Qt::Key_3, Qt::ControlModifier);
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:")), 2);
}

void TestFavourites::repeatsOnlyTheSavedCommand()
{
    // Each answer takes a quarter of a second: long enough for the test to
    // find the exchange pending at a beat.
    Simulator sim;
    QVERIFY(sim.start({QStringLiteral("--delay"), QStringLiteral("250")}));
    MainWindow w;
    w.show();
    FavouritesPanel *panel = panelOf(w);
    qint64 now = 0;
    panel->repeats()->set_clock([&now] { return now; });
    // Stores the link's settings in an emptied store, so before the
    // favourites.
    connectTcp(w, sim.tcpPort);
    panel->add(QStringLiteral("set point"), QStringLiteral("SP?"));
    panel->set_interval(0, 1000);

    // Without a link nothing starts.
    connectAction(w);
    QVERIFY(!panel->set_repeating(0, true));
    connectAction(w);
    QVERIFY(w.link().portIsOpen);

    // A favourite goes out under the command set it was saved under,
    // whatever the window selects: one its own set refuses never repeats,
    // and one that fits repeats with "LAI" selected as well.
    Favourite misfit{QStringLiteral("misfit"), QStringLiteral("SP?")};
    misfit.framing = Framing::Lai;
    QVERIFY(panel->add(misfit));
    QVERIFY(!panel->set_repeating(1, true));
    QVERIFY(!panel->repeating(1));
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:")), 0);
    parts::rbtnLAI(w)->click();

    // The first goes out at once.
    QVERIFY(panel->set_repeating(0, true));
    QVERIFY(w.link().busy());
    // A beat while its answer is awaited is skipped, not kept for later.
    now += 1000;
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?\r\n")), 1);
    // Half an interval later nothing is due.
    now += 500;
    panel->repeats()->beat();
    QVERIFY(!w.link().busy());
    now += 500;
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?\r\n")), 2);

    // The operator types into the box: what repeats is the saved command.
    parts::cmbCommand(w)->setEditText(QStringLiteral("SP@ +0"));
    for (int i = 0; i < 3; ++i) {
        now += 1000;
        panel->repeats()->beat();
        QVERIFY(waitExchange(w));
    }
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?\r\n")), 5);
    QCOMPARE(countOf(w, QStringLiteral("SP@")), 0);
    QCOMPARE(parts::cmbCommand(w)->currentText(), QStringLiteral("SP@ +0"));

    // A long pause (a sleeping computer) brings one beat, not a burst.
    now += 60000;
    panel->repeats()->beat();
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?\r\n")), 6);

    QVERIFY(panel->set_repeating(0, false));
    now += 5000;
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?\r\n")), 6);
}

void TestFavourites::repeatStopsWithTheLink()
{
    Simulator sim;
    QVERIFY(sim.start({}));
    MainWindow w;
    w.show();
    FavouritesPanel *panel = panelOf(w);
    qint64 now = 0;
    panel->repeats()->set_clock([&now] { return now; });
    connectTcp(w, sim.tcpPort);
    panel->add(QStringLiteral("set point"), QStringLiteral("SP?"));
    panel->add(QStringLiteral("temperature"), QStringLiteral("TI?"));
    panel->set_interval(1, 30000);
    QVERIFY(panel->set_repeating(0, true));
    QVERIFY(waitExchange(w));
    QVERIFY(panel->set_repeating(1, true));
    QVERIFY(waitExchange(w));
    auto *repeat = w.findChild<QPushButton *>(QStringLiteral("btnFavouriteRepeat"));
    auto *list = w.findChild<QListWidget *>(QStringLiteral("favouritesList"));
    list->setCurrentRow(0);
    QVERIFY(repeat->isChecked());
    QCOMPARE(list->item(1)->text(), QStringLiteral("temperature: TI?  (every 30 s)"));

    // Each on its own interval: at 5 s the first is due, the second not.
    now += 5000;
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?\r\n")), 2);
    QCOMPARE(countOf(w, QStringLiteral("sent:     TI?\r\n")), 1);

    // The link closes: every repetition ends, and none comes back with the
    // next link.
    connectAction(w);
    QVERIFY(!w.link().portIsOpen);
    QVERIFY(!panel->repeating(0));
    QVERIFY(!panel->repeating(1));
    QVERIFY(!repeat->isChecked());
    connectAction(w);
    QVERIFY(w.link().portIsOpen);
    now += 60000;
    panel->repeats()->beat();
    QVERIFY(waitExchange(w));
    QCOMPARE(countOf(w, QStringLiteral("sent:     SP?\r\n")), 2);
    QCOMPARE(countOf(w, QStringLiteral("sent:     TI?\r\n")), 1);
}

QTEST_MAIN(TestFavourites)
#include "tst_favourites.moc"
