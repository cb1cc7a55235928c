#include "dialogs/check_sum_calc.h"

#include "app/window_fit.h"
#include "protocol/check_sum.h"

#include <QtGlobal>

CheckSumCalc::CheckSumCalc(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    windowfit::manage(this, QStringLiteral("checkSum"));
    // The two fields start at one edge whatever the font: the labels take
    // widths that make up for the gap of 18 pixels before the check sum.
    // The gap keeps its width, so a narrow window takes from the field.
    const QSize gap = horizontalSpacer->sizeHint();
    horizontalSpacer->changeSize(gap.width(), gap.height(), QSizePolicy::Fixed,
                                 QSizePolicy::Minimum);
    const int width = qMax(label->sizeHint().width(), label_2->sizeHint().width() + gap.width());
    label->setMinimumWidth(width);
    label_2->setMinimumWidth(width - gap.width());
    horizontalLayout_2->invalidate();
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
