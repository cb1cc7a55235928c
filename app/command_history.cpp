#include "app/command_history.h"

#include "link/settings_store.h"
#include "link/store_lock.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>

namespace
{

QString key_of(const QString &commandSet)
{
    return QStringLiteral("commandHistory/") + commandSet;
}

QSettings store_settings()
{
    // The store the link settings live in.
    return settings_store::open();
}

} // namespace

CommandHistory::CommandHistory(QComboBox *commandBox, const QString &set, QObject *parent)
    : QObject(parent), box(commandBox)
{
    // Before the box's own filter: Up and Down would otherwise walk its
    // drop-down list, in the order commands were first sent.
    box->installEventFilter(this);
    if (box->lineEdit())
        box->lineEdit()->installEventFilter(this);
    select_set(set);
}

void CommandHistory::select_set(const QString &set)
{
    commandSet = set;
    entries = store_settings().value(key_of(set)).toStringList();
    if (entries.size() > maxCommands)
        entries = entries.mid(entries.size() - maxCommands);
    position = entries.size();
    draft.clear();
}

void CommandHistory::record(const QString &command)
{
    if (!command.isEmpty()) {
        // Another window on the store may have added commands since this
        // one read the list: they stay, before this one.
        const StoreLock lock;
        QSettings settings = store_settings();
        settings.sync();
        entries = settings.value(key_of(commandSet)).toStringList();
        if (entries.isEmpty() || entries.constLast() != command) {
            entries.append(command);
            if (entries.size() > maxCommands)
                entries.remove(0, entries.size() - maxCommands);
            settings.setValue(key_of(commandSet), entries);
            settings.sync();
        }
        if (entries.size() > maxCommands)
            entries = entries.mid(entries.size() - maxCommands);
    }
    position = entries.size();
    draft.clear();
    if (QLineEdit *line = box->lineEdit()) {
        line->setFocus();
        line->selectAll();
    }
}

bool CommandHistory::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Alt+Down and F4 still open the drop-down list.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            if (key->key() == Qt::Key_Up) {
                recall(-1);
                return true;
            }
            if (key->key() == Qt::Key_Down) {
                recall(+1);
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void CommandHistory::recall(int step)
{
    const qsizetype next = position + step;
    if (next < 0 || next > entries.size())
        return;
    if (position == entries.size())
        draft = box->currentText();
    position = next;
    QLineEdit *line = box->lineEdit();
    const QString text = position == entries.size() ? draft : entries.at(position);
    if (line) {
        line->setText(text);
        line->end(false);
    } else {
        box->setEditText(text);
    }
}
