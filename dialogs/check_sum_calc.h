#pragma once

#include "ui_check_sum_gui.h"

#include <QDialog>

// Shows the LAI checksum of a typed frame beginning. It sends nothing and
// keeps nothing: a new dialog is made for each use.
class CheckSumCalc : public QDialog, public Ui_CheckSumCalculator
{
    Q_OBJECT

public:
    explicit CheckSumCalc(QWidget *parent = nullptr);

public slots:
    // Shows the two checksum characters of editCommand's text, as typed, in
    // editCheckSum; an empty command leaves editCheckSum as it was.
    void on_calculate();
};
