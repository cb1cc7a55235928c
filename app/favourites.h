#pragma once

// Favourites: named commands the operator keeps beside the command box. One
// click (or Ctrl+1 ... Ctrl+9) sends one as if it had been typed, under the
// command set it was saved under; each can repeat on its own interval, with
// the safety of cyclic send: what repeats is the favourite's command as it
// was saved, never the box's text; a beat that finds an answer awaited is
// skipped; and every repetition ends when the link closes or goes
// elsewhere. They are kept in the settings store, which two windows share:
// each change is made to the stored list under the store's lock.

#include "link/repeats.h"
#include "protocol/command_set.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QDoubleSpinBox;
class QListWidget;
class QPushButton;

struct Favourite {
    QString name;
    QString command;
    // The repetition's interval in milliseconds.
    qint64 interval = 5000;
    // The command set it was saved under, and whether LAI's checksum was
    // ticked: it is completed and sent under them, whatever the window has
    // selected meanwhile.
    Framing framing = Framing::PbPp;
    bool checkSum = false;
    // Tells it apart in the store from every other, across windows; given
    // when it is first kept.
    QString id = QString();

    // Equal in what the operator sees and sends; the id aside.
    bool operator==(const Favourite &o) const
    {
        return name == o.name && command == o.command && interval == o.interval &&
               framing == o.framing && checkSum == o.checkSum;
    }
};

namespace favourites
{
constexpr qint64 shortestInterval = FavouriteRepeats::shortestInterval;
constexpr qint64 longestInterval = FavouriteRepeats::longestInterval;
// The favourites as stored (an empty list when none are). A favourite of
// an earlier version, kept without its command set, is taken as "PB / PP"
// when its command fits there, else as LAI.
QList<Favourite> load();
void store(const QList<Favourite> &list);
// Reads the stored list, changes it and writes it back under the store's
// lock, so that what another window stored meanwhile stays; the list as
// stored now.
QList<Favourite> change(const std::function<void(QList<Favourite> &list)> &edit);
// The frame that goes out for a favourite, or none when its own command set
// refuses it.
std::optional<QString> frame_of(const Favourite &favourite);
} // namespace favourites

// The panel: the list, with add (the box's text, under the selected command
// set), rename, remove, up and down, send, and the repetition of the
// selected favourite.
class FavouritesPanel : public QWidget
{
    Q_OBJECT

public:
    struct Window {
        // The command box's text, which "add" saves, and the command set
        // and checksum choice it is saved under.
        std::function<QString()> boxText;
        std::function<Framing()> framing;
        std::function<bool()> checkSum;
        // Sends a favourite as Return in the command box would, under the
        // favourite's own command set.
        std::function<void(const Favourite &favourite)> sendFavourite;
        // Asks for a name; none when the operator cancels.
        std::function<std::optional<QString>(const QString &title, const QString &name)> askName;
    };
    FavouritesPanel(const Window &window, Session &session, QWidget *parent);

    const QList<Favourite> &list() const { return favourites; }
    // Reads the list again as stored (another window may have changed it).
    void reload();
    // False for an empty command or name. Without a command set given, the
    // window's selection.
    bool add(const QString &name, const QString &command);
    bool add(const Favourite &favourite);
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

    FavouriteRepeats *repeats() const { return beats; }

private:
    // Makes a change to the stored list and shows the list as stored then.
    void change(const std::function<void(QList<Favourite> &list)> &edit);
    void show_list();
    void show_selected();
    int selected() const;

    Window window;
    QList<Favourite> favourites;
    FavouriteRepeats *beats;
    QListWidget *listWidget;
    QDoubleSpinBox *interval;
    QPushButton *repeat;
};
