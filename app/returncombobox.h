#pragma once

#include <QComboBox>

// The editable command box. Return or Enter records the typed command once
// in the list (or selects it when already there) and emits returnPressed.
// The line holds exactly what was typed or chosen from the list: nothing is
// completed into it.
class ReturnBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ReturnBox(QWidget *parent = nullptr);

    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void returnPressed();

private:
    void on_return();
};
