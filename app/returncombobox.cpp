#include "app/returncombobox.h"

#include <QKeyEvent>
#include <QLineEdit>

ReturnBox::ReturnBox(QWidget *parent) : QComboBox(parent)
{
    installEventFilter(this);
    setEditable(true);
    // The box keeps its own list; Qt's insert-on-Return would add duplicates
    // behind our back.
    setInsertPolicy(QComboBox::NoInsert);
    // No completion from the history: Qt's inline completion would fill in
    // an earlier, longer command, and Return would send that instead of
    // what was typed. The history stays in the drop-down list.
    setCompleter(nullptr);
    // Key presses go to the line edit, so watch it too.
    lineEdit()->installEventFilter(this);
}

bool ReturnBox::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            on_return();
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void ReturnBox::on_return()
{
    const QString text = currentText();
    const int index = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!text.isEmpty() && index < 0)
        addItem(text);
    else if (index >= 0)
        setCurrentIndex(index);
    emit returnPressed();
}
