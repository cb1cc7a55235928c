#pragma once

// Filter expressions for one command or one value: the logic of the filter
// builder, without its dialog.

#include "protocol/command_set.h"

#include <QString>

#include <optional>

// What the filter builder's fields hold when OK is pressed.
struct FilterRequest {
    // The "Value" tab is the current one, else the "Command" tab.
    bool valueTab = false;
    QString command;
    QString value;
    // "Hex" selected, else "Z1".
    bool hex = true;
    CommandSet commandSet = CommandSet::PB;
    bool extended = false;
};

struct BuiltFilter {
    // The value holds a sign and five digits but is not a number as a whole:
    // the dialog stays open.
    bool stayOpen = false;
    // Empty when nothing was built.
    std::optional<QString> regex;
};

// The expression that finds one command: a PB address (hexadecimal), an LAI
// identifier or a PP command string, the latter two taken as typed.
std::optional<QString> command_filter(const QString &identifier, CommandSet commandSet,
                                      bool extended);

// The expression that finds one value in the frames of a command set. The
// text is hexadecimal (with "Hex", read as a 16-bit signed number) or holds
// a Z1 number (a sign and five digits) and is then read as a whole as a
// signed decimal number of any size.
BuiltFilter value_filter(const QString &text, bool hex, CommandSet commandSet, bool extended);

BuiltFilter build_filter_expression(const FilterRequest &request);
