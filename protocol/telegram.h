#pragma once

#include <QByteArrayView>
#include <QStringView>

// The telegram a thermostat sends unasked: its internal temperature as
// "TI", a blank, "+" or "-", five digits, CR LF.

// The text of a telegram without its line end: "TI +02350".
bool is_telegram_text(QStringView text);

// The line is one whole telegram, CR LF included.
bool is_telegram(QByteArrayView line);

// The line is a telegram that does not answer the frame: only a request of
// "TI" is answered in the telegram's own form.
bool is_unsolicited(QByteArrayView line, QStringView frame);
