#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QComboBox;

// The command box's history, as a shell keeps it: Up recalls the command
// sent last, then older ones; Down goes back towards the text that was being
// typed. Each command set keeps its own list, of at most maxCommands
// commands without the same one twice in a row, in the settings store, so it
// is there after a restart; a window that sends a command adds it to the list
// as stored, under the store's lock, so two windows on one store keep both
// their commands. The drop-down list of the box stays as it is.
class CommandHistory : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxCommands = 500;

    // Watches `box`'s keys; starts with the list of `commandSet`.
    CommandHistory(QComboBox *box, const QString &commandSet, QObject *parent);

    // Another command set is selected: its own list is browsed from now on.
    void select_set(const QString &commandSet);
    // A command went out: it becomes the newest, and the box's text is
    // selected so that what is typed next replaces it.
    void record(const QString &command);
    // Oldest first.
    const QStringList &commands() const { return entries; }

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void recall(int step);

    QComboBox *box;
    QString commandSet;
    QStringList entries;
    // entries.size() while not browsing.
    qsizetype position = 0;
    // What was typed before Up was first pressed.
    QString draft;
};
