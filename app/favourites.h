#pragma once

// Favourites: named commands the operator keeps beside the command box. One
// click (or Ctrl+1 ... Ctrl+9) sends one as if it had been typed; each can
// repeat on its own interval, with the safety of cyclic send: what repeats
// is the favourite's command as it was saved, never the box's text; a beat
// that finds an answer awaited is skipped; and every repetition ends when
// the link closes. They are kept in the settings store.

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QDoubleSpinBox;
class QListWidget;
class QPushButton;

struct Favourite {
    QString name;
    QString command;
    // The repetition's interval in milliseconds.
    qint64 interval = 5000;

    bool operator==(const Favourite &o) const
    {
        return name == o.name && command == o.command && interval == o.interval;
    }
};

namespace favourites
{
constexpr qint64 shortestInterval = 500;
constexpr qint64 longestInterval = qint64(24) * 3600 * 1000;
// The favourites as stored (an empty list when none are).
QList<Favourite> load();
void store(const QList<Favourite> &list);
} // namespace favourites

// The beats of the favourites that repeat, each on its own interval. A
// timer ticks (a tenth of a second; tests take their own clock and call
// beat()), and each tick sends what is due.
class FavouriteRepeats : public QObject
{
    Q_OBJECT

public:
    // What the repeats need of the window.
    struct Link {
        // An answer is awaited, or a script owns the link.
        std::function<bool()> busy;
        std::function<bool()> open;
        // The frame of a command, or none when the selected command set
        // refuses it (the window has then said why).
        std::function<std::optional<QString>(const QString &command)> frameFor;
        std::function<void(const QString &frame)> send;
    };
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    FavouriteRepeats(const Link &link, QObject *parent);

    // Repeats `command` under `key` every `interval` ms, the first at once;
    // false when no link is open or the command set refuses the command.
    bool start(quint64 key, const QString &command, qint64 interval);
    void stop(quint64 key);
    void stop_all();
    bool repeating(quint64 key) const;
    // A new interval for a favourite that repeats, from its next beat on.
    void set_interval(quint64 key, qint64 interval);

    // One tick: each favourite that is due is sent, or its beat skipped
    // while an answer is awaited.
    void beat();
    void set_clock(Clock clock);

signals:
    // A favourite started or stopped repeating.
    void changed();

private:
    struct Running {
        quint64 key;
        QString frame;
        qint64 interval;
        qint64 due;
    };
    Link link;
    Clock clock;
    QTimer timer;
    std::vector<Running> running;
};

// The panel: the list, with add (the box's text), rename, remove, up and
// down, send, and the repetition of the selected favourite.
class FavouritesPanel : public QWidget
{
    Q_OBJECT

public:
    struct Window {
        // The command box's text, which "add" saves.
        std::function<QString()> boxText;
        // Sends a command as Return in the command box does.
        std::function<void(const QString &command)> sendCommand;
        // Asks for a name; none when the operator cancels.
        std::function<std::optional<QString>(const QString &title, const QString &name)> askName;
        // The repeats' view of the link.
        FavouriteRepeats::Link link;
    };
    FavouritesPanel(const Window &window, QWidget *parent);

    const QList<Favourite> &list() const { return favourites; }
    // False for an empty command or name.
    bool add(const QString &name, const QString &command);
    bool rename(int row, const QString &name);
    void remove(int row);
    // Moves a favourite one place up (-1) or down (+1).
    void move(int row, int step);
    void send(int row);
    void set_interval(int row, qint64 interval);
    // Starts or stops the favourite's repetition; false when it could not
    // start.
    bool set_repeating(int row, bool on);
    bool repeating(int row) const;
    // The link has closed: nothing repeats without it.
    void link_closed();

    FavouriteRepeats *repeats() const { return beats; }

private:
    void show_list();
    void show_selected();
    void save() const;
    int selected() const;

    Window window;
    QList<Favourite> favourites;
    // A key per favourite for its repetition, kept through moves and renames.
    QList<quint64> keys;
    quint64 nextKey = 1;
    FavouriteRepeats *beats;
    QListWidget *listWidget;
    QDoubleSpinBox *interval;
    QPushButton *repeat;
};
