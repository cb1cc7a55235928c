/*
 * Keeps favourites as an array in the shared settings store and runs the panel that shows and
 * edits them. Every edit goes through favourites::change, which under StoreLock reloads the stored
 * list, applies the edit and writes it back; the panel's copy is then replaced with what was
 * stored. For that reason a row is turned into an id before the edit, and the edit finds the entry
 * by id again. Repetitions run in FavouriteRepeats, keyed by id, and show_list redraws whenever
 * they change. Sending itself is handed to the window's sendFavourite.
 */
#include "app/favourites.h"

#include "link/settings_store.h"
#include "link/store_lock.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QUuid>

#include <algorithm>
#include <chrono>

// --- the store ---------------------------------------------------------------

namespace favourites
{

namespace
{

QSettings store_settings()
{
    // The store the link settings live in.
    return settings_store::open();
}

// Keys of the stored array, and the two stored names of the command sets that load and store
// translate to and from Framing.
const QString group = QStringLiteral("favourites");
const QString laiName = QStringLiteral("LAI");
const QString pbPpName = QStringLiteral("PB_PP");

} // namespace

QList<Favourite> load()
{
    QSettings settings = store_settings();
    // What another window wrote since this one last looked.
    settings.sync();
    QList<Favourite> list;
    const int size = settings.beginReadArray(group);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        Favourite favourite;
        favourite.name = settings.value(QStringLiteral("name")).toString();
        favourite.command = settings.value(QStringLiteral("command")).toString();
        bool number = false;
        // Only a numeric stored interval is used, clamped into range; otherwise the default of
        // 5000 ms stays.
        const qint64 interval = settings.value(QStringLiteral("interval")).toLongLong(&number);
        if (number)
            favourite.interval = std::clamp(interval, shortestInterval, longestInterval);
        const QString set = settings.value(QStringLiteral("commandSet")).toString();
        // Any commandSet other than the two known names, a missing one included, is inferred: PbPp
        // when command_set_of accepts the command under PbPp, else Lai.
        if (set == laiName || set == pbPpName)
            favourite.framing = set == laiName ? Framing::Lai : Framing::PbPp;
        else
            favourite.framing =
                command_set_of(favourite.command, Framing::PbPp) ? Framing::PbPp : Framing::Lai;
        favourite.checkSum = settings.value(QStringLiteral("checkSum")).toBool();
        favourite.id = settings.value(QStringLiteral("id")).toString();
        // A missing id gets a fresh uuid, which is not written back here; until the next store it
        // differs on every load.
        if (favourite.id.isEmpty())
            favourite.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (favourite.name.isEmpty())
            favourite.name = favourite.command;
        // An entry without a command is no favourite.
        if (!favourite.command.isEmpty())
            list.append(favourite);
    }
    settings.endArray();
    return list;
}

void store(const QList<Favourite> &list)
{
    QSettings settings = store_settings();
    // The old group is removed first, so that a shorter list leaves no stale entries behind at
    // higher indices.
    settings.remove(group);
    settings.beginWriteArray(group, int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        const Favourite &favourite = list.at(i);
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), favourite.name);
        settings.setValue(QStringLiteral("command"), favourite.command);
        settings.setValue(QStringLiteral("interval"), favourite.interval);
        settings.setValue(QStringLiteral("commandSet"),
                          favourite.framing == Framing::Lai ? laiName : pbPpName);
        settings.setValue(QStringLiteral("checkSum"), favourite.checkSum);
        settings.setValue(QStringLiteral("id"), favourite.id);
    }
    settings.endArray();
    // Synced so that another window's load, which syncs as well, reads this write.
    settings.sync();
}

QList<Favourite> change(const std::function<void(QList<Favourite> &list)> &edit)
{
    // The lock is held across the load, the edit and the store, so that two windows' edits are
    // applied one after the other.
    const StoreLock lock;
    QList<Favourite> list = load();
    edit(list);
    store(list);
    return list;
}

std::optional<QString> frame_of(const Favourite &favourite)
{
    // A favourite goes out under its own framing and checksum choice, never under the window's
    // current selection.
    if (!command_set_of(favourite.command, favourite.framing))
        return std::nullopt;
    return complete_frame(favourite.command, favourite.framing, favourite.checkSum);
}

} // namespace favourites

// --- the panel ---------------------------------------------------------------

FavouritesPanel::FavouritesPanel(const Window &windowParts, Session &session, QWidget *parent)
    : QWidget(parent), window(windowParts), favourites(favourites::load()),
      beats(new FavouriteRepeats(session, this))
{
    setObjectName(QStringLiteral("favouritesPanel"));

    listWidget = new QListWidget(this);
    listWidget->setObjectName(QStringLiteral("favouritesList"));
    listWidget->setToolTip(QStringLiteral("Double-click, or Ctrl+1 to Ctrl+9, sends a favourite"));
    const auto button = [this](const char *name, const QString &text, const QString &tip) {
        auto *b = new QPushButton(text, this);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(tip);
        return b;
    };
    QPushButton *add = button("btnFavouriteAdd", QStringLiteral("add"),
                              QStringLiteral("Keep the command box's text as a favourite"));
    QPushButton *rename = button("btnFavouriteRename", QStringLiteral("rename"), QString());
    QPushButton *remove = button("btnFavouriteRemove", QStringLiteral("remove"), QString());
    QPushButton *up = button("btnFavouriteUp", QStringLiteral("up"), QString());
    QPushButton *down = button("btnFavouriteDown", QStringLiteral("down"), QString());
    QPushButton *sendButton =
        button("btnFavouriteSend", QStringLiteral("send"), QStringLiteral("Send it once"));
    repeat = button("btnFavouriteRepeat", QStringLiteral("repeat"),
                    QStringLiteral("Send it again at its interval while the link is open"));
    repeat->setCheckable(true);
    interval = new QDoubleSpinBox(this);
    interval->setObjectName(QStringLiteral("favouriteInterval"));
    // The spin box works in seconds, while the limits are in milliseconds, hence the division by
    // 1000.
    interval->setRange(double(favourites::shortestInterval) / 1000,
                       double(favourites::longestInterval) / 1000);
    interval->setDecimals(1);
    interval->setSingleStep(0.5);
    interval->setSuffix(QStringLiteral(" s"));
    interval->setPrefix(QStringLiteral("every "));

    auto *buttons = new QGridLayout;
    buttons->addWidget(add, 0, 0);
    buttons->addWidget(rename, 0, 1);
    buttons->addWidget(remove, 0, 2);
    buttons->addWidget(up, 1, 0);
    buttons->addWidget(down, 1, 1);
    buttons->addWidget(sendButton, 1, 2);
    buttons->addWidget(interval, 2, 0, 1, 2);
    buttons->addWidget(repeat, 2, 2);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(listWidget, 1);
    row->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, [this] {
        // An empty box text does nothing, and cancelling the name dialog adds nothing either.
        const QString command = window.boxText();
        if (command.isEmpty())
            return;
        if (const std::optional<QString> name =
                window.askName(QStringLiteral("Add favourite"), command))
            this->add(*name, command);
    });
    connect(rename, &QPushButton::clicked, this, [this] {
        const int row = selected();
        if (row < 0)
            return;
        if (const std::optional<QString> name =
                window.askName(QStringLiteral("Rename favourite"), favourites.at(row).name))
            this->rename(row, *name);
    });
    connect(remove, &QPushButton::clicked, this, [this] { this->remove(selected()); });
    connect(up, &QPushButton::clicked, this, [this] { move(selected(), -1); });
    connect(down, &QPushButton::clicked, this, [this] { move(selected(), +1); });
    connect(sendButton, &QPushButton::clicked, this, [this] { send(selected()); });
    connect(listWidget, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { send(listWidget->row(item)); });
    connect(listWidget, &QListWidget::currentRowChanged, this, &FavouritesPanel::show_selected);
    connect(interval, &QDoubleSpinBox::valueChanged, this, [this](double seconds) {
        const int row = selected();
        // The handler is skipped when the truncated milliseconds already equal the stored
        // interval; the value is stored rounded, so 2.5 s becomes 2500.
        if (row >= 0 && qint64(seconds * 1000) != favourites.at(row).interval)
            set_interval(row, qint64(std::llround(seconds * 1000)));
    });
    connect(repeat, &QPushButton::clicked, this, [this](bool on) {
        const int row = selected();
        // The button is unticked again when no row is selected or the start was refused, so it
        // shows only a repetition that runs.
        if (row < 0 || !set_repeating(row, on))
            repeat->setChecked(false);
    });
    // Redrawn whenever the repetitions change, so that the "(every n s)" suffix follows them.
    connect(beats, &FavouriteRepeats::changed, this, &FavouritesPanel::show_list);

    // Ctrl+1 ... Ctrl+9 send the first nine, wherever the focus is.
    for (int i = 0; i < 9; ++i) {
        // With a parent, the shortcut hangs on its top-level window, so it works wherever the
        // focus is there; Ctrl+1 sends row 0.
        auto *key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)),
                                  parent ? parent->window() : this);
        connect(key, &QShortcut::activated, this, [this, i] { send(i); });
    }
    show_list();
}

int FavouritesPanel::selected() const
{
    const int row = listWidget->currentRow();
    // A current row beyond the panel's copy of the list counts as no selection, -1.
    return row >= 0 && row < favourites.size() ? row : -1;
}

void FavouritesPanel::change(const std::function<void(QList<Favourite> &list)> &edit)
{
    favourites = favourites::change(edit);
    show_list();
}

void FavouritesPanel::reload()
{
    favourites = favourites::load();
    show_list();
}

bool FavouritesPanel::add(const QString &name, const QString &command)
{
    Favourite favourite{name, command};
    // Without a framing callback the favourite is saved as PbPp, and the checksum is kept only for
    // LAI.
    favourite.framing = window.framing ? window.framing() : Framing::PbPp;
    favourite.checkSum = favourite.framing == Framing::Lai && window.checkSum && window.checkSum();
    return add(favourite);
}

bool FavouritesPanel::add(const Favourite &given)
{
    if (given.name.trimmed().isEmpty() || given.command.isEmpty())
        return false;
    Favourite favourite = given;
    favourite.name = favourite.name.trimmed();
    favourite.interval =
        std::clamp(favourite.interval, favourites::shortestInterval, favourites::longestInterval);
    // Each add gets a new id, even for a given favourite that had one, so adding the same command
    // twice keeps two entries.
    favourite.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    change([&favourite](QList<Favourite> &list) { list.append(favourite); });
    // The new entry is selected by its id in the list as reloaded, which may also hold other
    // windows' changes.
    for (int i = 0; i < favourites.size(); ++i) {
        if (favourites.at(i).id == favourite.id)
            listWidget->setCurrentRow(i);
    }
    return true;
}

bool FavouritesPanel::rename(int row, const QString &name)
{
    if (row < 0 || row >= favourites.size() || name.trimmed().isEmpty())
        return false;
    // The id is taken from the panel's copy first, because the stored list may be ordered
    // differently by now.
    const QString id = favourites.at(row).id;
    change([&id, &name](QList<Favourite> &list) {
        for (Favourite &f : list) {
            if (f.id == id)
                f.name = name.trimmed();
        }
    });
    return true;
}

void FavouritesPanel::remove(int row)
{
    if (row < 0 || row >= favourites.size())
        return;
    const QString id = favourites.at(row).id;
    // Its repetition is stopped before the entry leaves the store.
    beats->stop(id);
    change([&id](QList<Favourite> &list) {
        list.removeIf([&id](const Favourite &f) { return f.id == id; });
    });
}

void FavouritesPanel::move(int row, int step)
{
    const int to = row + step;
    // These bounds check only the panel's copy; the edit below checks the neighbour again in the
    // stored list.
    if (row < 0 || row >= favourites.size() || to < 0 || to >= favourites.size())
        return;
    const QString id = favourites.at(row).id;
    // Past its neighbour as stored now, which another window may have
    // changed.
    change([&id, step](QList<Favourite> &list) {
        for (int i = 0; i < list.size(); ++i) {
            if (list.at(i).id == id) {
                const int j = i + step;
                if (j >= 0 && j < list.size())
                    list.swapItemsAt(i, j);
                // Only the first entry with the id moves.
                return;
            }
        }
    });
    // The moved favourite stays selected at wherever it landed in the list as stored.
    for (int i = 0; i < favourites.size(); ++i) {
        if (favourites.at(i).id == id)
            listWidget->setCurrentRow(i);
    }
}

void FavouritesPanel::send(int row)
{
    if (row < 0 || row >= favourites.size())
        return;
    window.sendFavourite(favourites.at(row));
}

void FavouritesPanel::set_interval(int row, qint64 ms)
{
    if (row < 0 || row >= favourites.size())
        return;
    const QString id = favourites.at(row).id;
    // Out-of-range values are clamped here as well, since set_interval is public and is not
    // reached only through the spin box.
    const qint64 interval =
        std::clamp(ms, favourites::shortestInterval, favourites::longestInterval);
    // In force at once, not from the beat that was due under the old one.
    beats->set_interval(id, interval);
    change([&id, interval](QList<Favourite> &list) {
        for (Favourite &f : list) {
            if (f.id == id)
                f.interval = interval;
        }
    });
}

bool FavouritesPanel::set_repeating(int row, bool on)
{
    if (row < 0 || row >= favourites.size())
        return false;
    const Favourite &favourite = favourites.at(row);
    if (!on) {
        beats->stop(favourite.id);
        return true;
    }
    // Completed under its own command set; one that set refuses never
    // starts.
    const std::optional<QString> frame = favourites::frame_of(favourite);
    if (!frame)
        return false;
    return beats->start(favourite.id, *frame, favourite.interval);
}

bool FavouritesPanel::repeating(int row) const
{
    return row >= 0 && row < favourites.size() && beats->repeating(favourites.at(row).id);
}

void FavouritesPanel::show_list()
{
    const int row = listWidget->currentRow();
    listWidget->clear();
    for (qsizetype i = 0; i < favourites.size(); ++i) {
        const Favourite &f = favourites.at(i);
        // The name alone is shown when it equals the command, else "name: command"; a repeating
        // 2500 ms favourite gets "  (every 2.5 s)".
        QString text = f.name == f.command ? f.name : f.name + QStringLiteral(": ") + f.command;
        if (beats->repeating(f.id))
            text += QStringLiteral("  (every %1 s)").arg(double(f.interval) / 1000);
        auto *item = new QListWidgetItem(text, listWidget);
        // The command set it goes out under, whatever the window selects.
        QString set = f.framing == Framing::Lai ? QStringLiteral("LAI") : QStringLiteral("PB / PP");
        if (f.framing == Framing::Lai && f.checkSum)
            set += QStringLiteral(", check sum");
        // Only the first nine tooltips name a shortcut, Ctrl+1 to Ctrl+9, matching the shortcuts
        // made in the constructor.
        item->setToolTip(i < 9 ? QStringLiteral("%1 (%2; Ctrl+%3)").arg(f.command, set).arg(i + 1)
                               : QStringLiteral("%1 (%2)").arg(f.command, set));
    }
    // The previous row index is kept, clamped to the last row; an empty list or an earlier row of
    // -1 leaves nothing selected.
    listWidget->setCurrentRow(std::min(row, int(favourites.size()) - 1));
    show_selected();
}

void FavouritesPanel::show_selected()
{
    const int row = selected();
    interval->setEnabled(row >= 0);
    repeat->setEnabled(row >= 0);
    // Signals are blocked so that filling in the controls for the newly selected row does not run
    // the valueChanged handler and store an interval.
    const QSignalBlocker blockInterval(interval);
    const QSignalBlocker blockRepeat(repeat);
    // With nothing selected the spin box shows 5 s, and both controls are disabled.
    interval->setValue(row >= 0 ? double(favourites.at(row).interval) / 1000 : 5.0);
    repeat->setChecked(repeating(row));
}
