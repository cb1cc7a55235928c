#pragma once

#include <QStringView>

// The telegram a thermostat sends unasked: its internal temperature as
// "TI", a blank, "+" or "-", five digits, CR LF.

// The text of a telegram without its line end: "TI +02350".
bool is_telegram_text(QStringView text);
