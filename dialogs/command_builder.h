#pragma once

#include "protocol/command_frames.h"
#include "protocol/command_set.h"
#include "ui_command_builder_gui.h"

#include <QDialog>
#include <QString>

// Composes one PB, LAI or PP command from a form. Run it modally and read
// `command` (empty when nothing was built) and `current_tab` afterwards.
class CommandBuilder : public QDialog, public Ui_CommandBuilder
{
    Q_OBJECT

public:
    // tab: the page of a command set, as its record says (0 for PB, 1 for
    // LAI, 2 for PP).
    explicit CommandBuilder(int tab, QWidget *parent = nullptr);

    QString command;
    int current_tab = 0;

public slots:
    void setup_pb_commands();
    void show_pb_info();
    void pb_request();
    void lai_data_group();
    void pp_parameter();
    // Says under the value line why the typed PB value cannot be sent, or
    // that it lies outside the variable's range, as the operator types.
    void pb_check_value();
    void on_ok();
    // Any way of closing other than OK leaves the opening tab in current_tab.
    void reject() override;

private:
    // The command of a set's page, from its fields.
    BuildResult build(CommandSet set);
    BuildResult build_pb() const;
    void show_pb_message(const BuildResult &result);
    static void show_message(QLabel *label, const BuildResult &result);
    // Says on the page's label why the input keeps the dialog open, and
    // puts the cursor into the field to mend.
    static BuildResult kept_open_at(QLabel *label, QLineEdit *field, BuildResult result);

    int opening_tab = 0;
    int pp_index = 0; // the command string that pp_parameter saw last
};
