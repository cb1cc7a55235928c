#include "dialogs/check_sum_calc.h"

#include "protocol/check_sum.h"

#include <QtGlobal>

CheckSumCalc::CheckSumCalc(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    // Only the width may change. A style with taller rows than the form's
    // 92 pixels gets the height it needs rather than clipped rows.
    setFixedHeight(qMax(height(), minimumSizeHint().height()));

    connect(btnCalc, &QPushButton::clicked, this, &CheckSumCalc::on_calculate);
}

void CheckSumCalc::on_calculate()
{
    const QString command = editCommand->text();
    if (command.isEmpty())
        return;
    editCheckSum->setText(calculate_check_sum(command).right(2));
}
