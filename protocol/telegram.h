#pragma once

#include <QByteArrayView>
#include <QStringView>

// The telegram a thermostat sends unasked: its internal temperature as
// "TI", a blank, "+" or "-", five digits, CR LF.

// The line is one whole telegram.
bool is_telegram(QByteArrayView line);

// The line is a telegram that does not answer the frame: only a request of
// "TI" is answered in the telegram's own form.
bool is_unsolicited(QByteArrayView line, QStringView frame);
