#pragma once

// Building PB, LAI and PP commands from the fields of a form: the logic of
// the command builder, without its dialog.

#include <QString>

struct PBCommand;

// The value formats of the PB tab and the parameter formats of the PP tab.
enum class PbFormat { Request, Dec, Hex };
enum class PpFormat { Z1, Dec };

// What OK makes of the form: a command; nothing, the dialog closing all the
// same; or nothing with the dialog kept open so that the input can be mended.
struct BuildResult {
    enum Status { Built, Nothing, KeepOpen };
    Status status = Nothing;
    QString command; // without terminator; empty unless Built
    // Why the input is refused (KeepOpen), or a warning about a built PB
    // value that lies outside the catalogue's range; empty otherwise.
    QString message;
};

// The longest PB value text worth reading: a sign, ten digits, a point and
// the decimals of the finest LSB fit with room to spare. Longer text is
// refused before any conversion.
constexpr int maxPbValueLength = 20;

// The properties of a PB variable as the PB tab shows them.
struct PbInfo {
    QString type;        // "R" or "R / W"
    QString lsb;         // "0.01 °C", "1 " or "---"
    QString range;       // "-151...500" or "---"
    QString morvik;      // the level without "MORVIK_"
    QString displayname; // short English name
    QString description; // one or two English sentences
};

// The PB list entry of a variable: "0x00 - vSP".
QString pb_entry_text(const PBCommand &row);
// The variable of a PB list entry, or nullptr when the catalogue has none.
const PBCommand *pb_entry_command(const QString &entry);
PbInfo pb_info(const PBCommand &row, bool extended);
// The value of a request: "****", or "********" in the extended form.
QString pb_request_value(bool extended);

// The data-field template of an LAI data group: "satttt" for "G".
QString lai_data_template(const QString &group);

// True for the PP command strings that can only be requested ("TI", "TE"),
// by their index in the list.
bool pp_request_only(int index);
// The hint on the PP parameter for a command string's index and a sign.
QString pp_parameter_hint(int index, const QString &sign);

// The commands of the three tabs from the form's inputs.
// entry: the selected PB list entry; value: the PB value line. A value that
// the variable's 4 (or 8) hexadecimal digits cannot carry, read with its
// sign (two's complement, except for sets of bits and the serial-number
// halves, which are unsigned) and scaled by its LSB, is refused: nothing is
// wrapped into a different value.
BuildResult build_pb_command(const QString &entry, PbFormat format, bool extended,
                             const QString &value);
// address: the address line; group: the data-group letter; data: the data field.
BuildResult build_lai_command(const QString &address, const QString &group, const QString &data);
// commandString: "SP" and so on; sign: "?", "@", "&" or "!". A Z1
// parameter is a sign and up to five digits, zero-padded; a Dec parameter
// a number that times the LSB (0.01 K for temperatures, else 1) fits five
// digits. Anything else is refused (KeepOpen) with the reason: no digit is
// cut or dropped. An empty parameter builds nothing.
BuildResult build_pp_command(const QString &commandString, const QString &sign, PpFormat format,
                             const QString &parameter);
