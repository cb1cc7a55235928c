#include "app/favourites.h"

#include "link/settings_store.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>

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

const QString group = QStringLiteral("favourites");

} // namespace

QList<Favourite> load()
{
    QSettings settings = store_settings();
    QList<Favourite> list;
    const int size = settings.beginReadArray(group);
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        Favourite favourite;
        favourite.name = settings.value(QStringLiteral("name")).toString();
        favourite.command = settings.value(QStringLiteral("command")).toString();
        bool number = false;
        const qint64 interval = settings.value(QStringLiteral("interval")).toLongLong(&number);
        if (number)
            favourite.interval = std::clamp(interval, shortestInterval, longestInterval);
        // An entry without a command is no favourite.
        if (!favourite.command.isEmpty())
            list.append(favourite.name.isEmpty()
                            ? Favourite{favourite.command, favourite.command, favourite.interval}
                            : favourite);
    }
    settings.endArray();
    return list;
}

void store(const QList<Favourite> &list)
{
    QSettings settings = store_settings();
    settings.remove(group);
    settings.beginWriteArray(group, int(list.size()));
    for (int i = 0; i < list.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("name"), list.at(i).name);
        settings.setValue(QStringLiteral("command"), list.at(i).command);
        settings.setValue(QStringLiteral("interval"), list.at(i).interval);
    }
    settings.endArray();
}

} // namespace favourites

// --- the beats ---------------------------------------------------------------

FavouriteRepeats::FavouriteRepeats(const Link &windowLink, QObject *parent)
    : QObject(parent), link(windowLink)
{
    setObjectName(QStringLiteral("favouriteRepeats"));
    clock = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
    // Fine enough for the shortest interval, and idle while nothing repeats.
    timer.setInterval(100);
    connect(&timer, &QTimer::timeout, this, &FavouriteRepeats::beat);
}

bool FavouriteRepeats::start(quint64 key, const QString &command, qint64 interval)
{
    stop(key);
    if (!link.open())
        return false;
    // The command as saved is the confirmed one; its frame is fixed now.
    const std::optional<QString> frame = link.frameFor(command);
    if (!frame)
        return false;
    interval = std::clamp(interval, favourites::shortestInterval, favourites::longestInterval);
    running.push_back({key, *frame, interval, clock() + interval});
    if (!link.busy())
        link.send(*frame);
    if (!timer.isActive())
        timer.start();
    emit changed();
    return true;
}

void FavouriteRepeats::stop(quint64 key)
{
    const auto gone = std::remove_if(running.begin(), running.end(),
                                     [key](const Running &r) { return r.key == key; });
    if (gone == running.end())
        return;
    running.erase(gone, running.end());
    if (running.empty())
        timer.stop();
    emit changed();
}

void FavouriteRepeats::stop_all()
{
    if (running.empty())
        return;
    running.clear();
    timer.stop();
    emit changed();
}

bool FavouriteRepeats::repeating(quint64 key) const
{
    return std::any_of(running.begin(), running.end(),
                       [key](const Running &r) { return r.key == key; });
}

void FavouriteRepeats::set_interval(quint64 key, qint64 interval)
{
    for (Running &r : running) {
        if (r.key == key)
            r.interval =
                std::clamp(interval, favourites::shortestInterval, favourites::longestInterval);
    }
}

void FavouriteRepeats::beat()
{
    if (running.empty())
        return;
    if (!link.open()) {
        stop_all();
        return;
    }
    const qint64 now = clock();
    for (Running &r : running) {
        if (now < r.due)
            continue;
        // The next beat after now: beats missed (a sleeping computer, a
        // long exchange) are not made up in a burst.
        r.due += ((now - r.due) / r.interval + 1) * r.interval;
        // One command at a time: a beat that finds an answer awaited, also
        // one sent for another favourite at this tick, is skipped.
        if (link.busy())
            continue;
        link.send(r.frame);
    }
}

void FavouriteRepeats::set_clock(Clock next)
{
    clock = std::move(next);
}

// --- the panel ---------------------------------------------------------------

FavouritesPanel::FavouritesPanel(const Window &windowParts, QWidget *parent)
    : QWidget(parent), window(windowParts), favourites(favourites::load()),
      beats(new FavouriteRepeats(windowParts.link, this))
{
    setObjectName(QStringLiteral("favouritesPanel"));
    for (qsizetype i = 0; i < favourites.size(); ++i)
        keys.append(nextKey++);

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
        if (row >= 0 && qint64(seconds * 1000) != favourites.at(row).interval)
            set_interval(row, qint64(std::llround(seconds * 1000)));
    });
    connect(repeat, &QPushButton::clicked, this, [this](bool on) {
        const int row = selected();
        if (row < 0 || !set_repeating(row, on))
            repeat->setChecked(false);
    });
    connect(beats, &FavouriteRepeats::changed, this, &FavouritesPanel::show_list);

    // Ctrl+1 ... Ctrl+9 send the first nine, wherever the focus is.
    for (int i = 0; i < 9; ++i) {
        auto *key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)),
                                  parent ? parent->window() : this);
        connect(key, &QShortcut::activated, this, [this, i] { send(i); });
    }
    show_list();
}

int FavouritesPanel::selected() const
{
    const int row = listWidget->currentRow();
    return row >= 0 && row < favourites.size() ? row : -1;
}

bool FavouritesPanel::add(const QString &name, const QString &command)
{
    if (name.trimmed().isEmpty() || command.isEmpty())
        return false;
    favourites.append({name.trimmed(), command, 5000});
    keys.append(nextKey++);
    save();
    show_list();
    listWidget->setCurrentRow(int(favourites.size()) - 1);
    return true;
}

bool FavouritesPanel::rename(int row, const QString &name)
{
    if (row < 0 || row >= favourites.size() || name.trimmed().isEmpty())
        return false;
    favourites[row].name = name.trimmed();
    save();
    show_list();
    return true;
}

void FavouritesPanel::remove(int row)
{
    if (row < 0 || row >= favourites.size())
        return;
    beats->stop(keys.at(row));
    favourites.removeAt(row);
    keys.removeAt(row);
    save();
    show_list();
}

void FavouritesPanel::move(int row, int step)
{
    const int to = row + step;
    if (row < 0 || row >= favourites.size() || to < 0 || to >= favourites.size())
        return;
    favourites.swapItemsAt(row, to);
    keys.swapItemsAt(row, to);
    save();
    show_list();
    listWidget->setCurrentRow(to);
}

void FavouritesPanel::send(int row)
{
    if (row < 0 || row >= favourites.size())
        return;
    window.sendCommand(favourites.at(row).command);
}

void FavouritesPanel::set_interval(int row, qint64 ms)
{
    if (row < 0 || row >= favourites.size())
        return;
    favourites[row].interval =
        std::clamp(ms, favourites::shortestInterval, favourites::longestInterval);
    beats->set_interval(keys.at(row), favourites.at(row).interval);
    save();
    show_list();
}

bool FavouritesPanel::set_repeating(int row, bool on)
{
    if (row < 0 || row >= favourites.size())
        return false;
    if (!on) {
        beats->stop(keys.at(row));
        return true;
    }
    return beats->start(keys.at(row), favourites.at(row).command, favourites.at(row).interval);
}

bool FavouritesPanel::repeating(int row) const
{
    return row >= 0 && row < favourites.size() && beats->repeating(keys.at(row));
}

void FavouritesPanel::link_closed()
{
    beats->stop_all();
}

void FavouritesPanel::save() const
{
    favourites::store(favourites);
}

void FavouritesPanel::show_list()
{
    const int row = listWidget->currentRow();
    listWidget->clear();
    for (qsizetype i = 0; i < favourites.size(); ++i) {
        const Favourite &f = favourites.at(i);
        QString text = f.name == f.command ? f.name : f.name + QStringLiteral(": ") + f.command;
        if (beats->repeating(keys.at(i)))
            text += QStringLiteral("  (every %1 s)").arg(double(f.interval) / 1000);
        auto *item = new QListWidgetItem(text, listWidget);
        item->setToolTip(i < 9 ? QStringLiteral("%1 (Ctrl+%2)").arg(f.command).arg(i + 1)
                               : f.command);
    }
    listWidget->setCurrentRow(std::min(row, int(favourites.size()) - 1));
    show_selected();
}

void FavouritesPanel::show_selected()
{
    const int row = selected();
    interval->setEnabled(row >= 0);
    repeat->setEnabled(row >= 0);
    const QSignalBlocker blockInterval(interval);
    const QSignalBlocker blockRepeat(repeat);
    interval->setValue(row >= 0 ? double(favourites.at(row).interval) / 1000 : 5.0);
    repeat->setChecked(repeating(row));
}
