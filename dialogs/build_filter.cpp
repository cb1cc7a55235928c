/*
 * Gathers the form's choices into a FilterRequest, and on OK has build_filter_expression turn them
 * into an expression kept in the public regex. A result that asks to stay open leaves the dialog
 * up; otherwise it is accepted, with regex untouched when no expression came back.
 */
#include "dialogs/build_filter.h"

#include "app/window_fit.h"

#include <QIcon>

FilterBuilder::FilterBuilder(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/res/Pellor.ico")));
    windowfit::manage(this, QStringLiteral("filterBuilder"));
    connect(btnOk, &QPushButton::clicked, this, &FilterBuilder::on_ok);
}

FilterRequest FilterBuilder::request() const
{
    FilterRequest request;
    request.valueTab = regexTab->currentWidget() == valueTab;
    request.command = editCommand->text();
    request.value = valueLine->text();
    request.hex = rbtnHex->isChecked();
    // The set follows the checked button, and PB is taken whenever neither LAI nor PP is checked.
    request.commandSet = rbtnLAI->isChecked()  ? CommandSet::LAI
                         : rbtnPP->isChecked() ? CommandSet::PP
                                               : CommandSet::PB;
    request.extended = chkExtended->isChecked();
    return request;
}

void FilterBuilder::on_ok()
{
    const BuiltFilter built = build_filter_expression(request());
    if (built.stayOpen)
        return;
    if (built.regex)
        regex = built.regex;
    accept();
}
