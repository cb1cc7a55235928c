#pragma once

#include "log/log_values.h"

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

// The response times of the log's commands by kind, in a table that can be
// copied as plain text. A new dialog is made for each use.
class ResponseTimes : public QDialog
{
    Q_OBJECT

public:
    explicit ResponseTimes(std::vector<ResponseSummary> rows, QWidget *parent = nullptr);

    // The table as the copy gives it.
    QString text() const;

    QLabel *lblSummary = nullptr;
    QTableWidget *tableTimes = nullptr;
    QPushButton *btnCopy = nullptr;
    QPushButton *btnClose = nullptr;

public slots:
    void copy() const;

private:
    std::vector<ResponseSummary> rows;
};
