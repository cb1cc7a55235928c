#pragma once

#include "protocol/filter_expression.h"
#include "ui_build_filter_gui.h"

#include <QDialog>
#include <QString>

#include <optional>

// Writes a filter expression for one command or one value. Read `regex`
// after the dialog has closed; its own result code means nothing.
class FilterBuilder : public QDialog, public Ui_BuildFilter
{
    Q_OBJECT

public:
    explicit FilterBuilder(QWidget *parent = nullptr);

    FilterRequest request() const;

    // Set only when OK built an expression.
    std::optional<QString> regex;

public slots:
    void on_ok();
};
