/*
 * Builds one PB, LAI or PP command from the page shown in the tab widget. The constructor fills
 * the PB list and wires the fields so that the info and message labels follow the operator's
 * typing. on_ok maps the shown page to its command set and builds through the protocol functions.
 * A refused input keeps the dialog open with a red message and the cursor in the field to mend;
 * otherwise the dialog is accepted, with any built command in `command`. reject puts the opening
 * tab back into current_tab, so only OK changes it.
 */
#include "dialogs/command_builder.h"

#include "app/window_fit.h"
#include "protocol/PBDefinitions.h"

CommandBuilder::CommandBuilder(int tab, QWidget *parent) : QDialog(parent), opening_tab(tab)
{
    setupUi(this);
    windowfit::manage(this, QStringLiteral("commandBuilder"));
    command.clear();
    tabCommand->setCurrentIndex(tab);
    current_tab = tab;
    // Filled and described before the signals are connected, so the labels show the first visible
    // PB entry on opening.
    setup_pb_commands();
    show_pb_info();

    connect(cmbPB, &QComboBox::currentIndexChanged, this, &CommandBuilder::show_pb_info);
    // The extended box changes what show_pb_info shows, and pb_request calls it again.
    connect(chkPBExtended, &QCheckBox::stateChanged, this, &CommandBuilder::pb_request);
    connect(rbtnPBRequest, &QRadioButton::clicked, this, &CommandBuilder::pb_request);
    connect(rbtnPBDec, &QRadioButton::clicked, this, &CommandBuilder::pb_request);
    connect(rbtnPBHex, &QRadioButton::clicked, this, &CommandBuilder::pb_request);
    connect(cmbLAI, &QComboBox::currentIndexChanged, this, &CommandBuilder::lai_data_group);
    connect(cmbPP, &QComboBox::currentIndexChanged, this, &CommandBuilder::pp_parameter);
    connect(cmbPPSign, &QComboBox::currentIndexChanged, this, &CommandBuilder::pp_parameter);
    connect(editPB, &QLineEdit::textChanged, this, &CommandBuilder::pb_check_value);
    connect(cmbPB, &QComboBox::currentIndexChanged, this, &CommandBuilder::pb_check_value);
    connect(chkPBExtended, &QCheckBox::stateChanged, this, &CommandBuilder::pb_check_value);
    connect(rbtnPBRequest, &QRadioButton::toggled, this, &CommandBuilder::pb_check_value);
    connect(rbtnPBDec, &QRadioButton::toggled, this, &CommandBuilder::pb_check_value);
    connect(rbtnPBHex, &QRadioButton::toggled, this, &CommandBuilder::pb_check_value);
    connect(btnOk, &QPushButton::clicked, this, &CommandBuilder::on_ok);
    connect(btnCancel, &QPushButton::clicked, this, &CommandBuilder::reject);
}

void CommandBuilder::setup_pb_commands()
{
    // Rows that are not visible never reach the combo box, and show_pb_info finds a row by its
    // entry text.
    for (const PBCommand &row : pbCommands) {
        if (row.visible)
            cmbPB->addItem(pb_entry_text(row));
    }
}

void CommandBuilder::show_pb_info()
{
    const PBCommand *row = pb_entry_command(cmbPB->currentText());
    // With no row for the text, as with an empty combo box, a default PbInfo blanks every label.
    const PbInfo info = row ? pb_info(*row, chkPBExtended->isChecked()) : PbInfo();
    pbTypeLabel->setText(info.type);
    pbLsbLabel->setText(info.lsb);
    pbRangeLabel->setText(info.range);
    pbMorvikLabel->setText(info.morvik);
    pbDispLabel->setText(info.displayname);
    pbDescLabel->setText(info.description);
}

void CommandBuilder::pb_request()
{
    // A request fills in the request value; choosing Dec or Hex empties the line for a new value.
    if (rbtnPBRequest->isChecked())
        editPB->setText(pb_request_value(chkPBExtended->isChecked()));
    else
        editPB->clear();
    show_pb_info();
}

void CommandBuilder::lai_data_group()
{
    laiDataLabel->setText(lai_data_template(cmbLAI->currentText()));
}

void CommandBuilder::pp_parameter()
{
    const int index = cmbPP->currentIndex();
    // Only choosing "TI" or "TE" forces "?": the sign stays free for a hand
    // change afterwards, which also runs this handler.
    const bool chosen = index != pp_index;
    // Stored before the sign is reset: setting cmbPPSign runs this handler again, and there index
    // equals pp_index, so the nested call does not force the sign a second time.
    pp_index = index;
    if (chosen && pp_request_only(index))
        cmbPPSign->setCurrentIndex(0);
    ppParameterLabel->setText(pp_parameter_hint(index, cmbPPSign->currentText()));
}

BuildResult CommandBuilder::build_pb() const
{
    // Request when neither Dec nor Hex is checked.
    const PbFormat format = rbtnPBDec->isChecked()   ? PbFormat::Dec
                            : rbtnPBHex->isChecked() ? PbFormat::Hex
                                                     : PbFormat::Request;
    return build_pb_command(cmbPB->currentText(), format, chkPBExtended->isChecked(),
                            editPB->text());
}

void CommandBuilder::show_message(QLabel *label, const BuildResult &result)
{
    // A refusal in red, a warning in dark orange.
    const bool refusal = result.status == BuildResult::KeepOpen;
    // An empty message also clears the style sheet, so the label falls back to its default colour.
    label->setStyleSheet(result.message.isEmpty() ? QString()
                         : refusal                ? QStringLiteral("color: #b00020;")
                                                  : QStringLiteral("color: #9a5b00;"));
    label->setText(result.message);
}

void CommandBuilder::show_pb_message(const BuildResult &result)
{
    show_message(pbMessageLabel, result);
}

BuildResult CommandBuilder::kept_open_at(QLabel *label, QLineEdit *field, BuildResult result)
{
    show_message(label, result);
    // A warning is shown but leaves the focus where it was.
    if (result.status == BuildResult::KeepOpen) {
        // The operator mends the input where it was typed.
        field->setFocus();
        field->selectAll();
    }
    return result;
}

void CommandBuilder::pb_check_value()
{
    show_pb_message(build_pb());
}

void CommandBuilder::on_ok()
{
    // Taken from the shown tab even when nothing gets built, so the caller sees the page OK was
    // pressed on.
    current_tab = tabCommand->currentIndex();
    const CommandSetRecord *set = command_set_of_page(current_tab);
    // A page without a set record runs no build and gets a default BuildResult.
    const BuildResult result = set ? build(set->id) : BuildResult();
    if (result.status == BuildResult::KeepOpen)
        return;
    // Any other status that does not keep the dialog open accepts it with `command` left as it
    // was.
    if (result.status == BuildResult::Built)
        command = result.command;
    // accept(), not close(): closing would run reject() and forget the tab.
    accept();
}

BuildResult CommandBuilder::build(CommandSet set)
{
    switch (set) {
    case CommandSet::PB: {
        const BuildResult result = build_pb();
        show_pb_message(result);
        if (result.status == BuildResult::KeepOpen) {
            // The operator mends the value where it was typed.
            editPB->setFocus();
            editPB->selectAll();
        }
        return result;
    }
    case CommandSet::LAI:
        // A refused LAI command always puts the cursor into the address field, whichever field the
        // refusal concerns.
        return kept_open_at(
            laiMessageLabel, editLAIAdress,
            build_lai_command(editLAIAdress->text(), cmbLAI->currentText(), editLAI->text()));
    case CommandSet::PP:
        return kept_open_at(ppMessageLabel, editPP,
                            build_pp_command(cmbPP->currentText(), cmbPPSign->currentText(),
                                             rbtnPPDec->isChecked() ? PpFormat::Dec : PpFormat::Z1,
                                             editPP->text()));
    }
    // Reached only for a CommandSet value outside the three cases.
    return BuildResult();
}

void CommandBuilder::reject()
{
    // Set before QDialog::reject, so the caller reading current_tab after the dialog closes sees
    // the opening tab; OK goes through accept and never reaches this.
    current_tab = opening_tab;
    QDialog::reject();
}
