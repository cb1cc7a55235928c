#pragma once

// The catalogue of PB variables the terminal knows. Plain C++ without Qt so
// that the simulator can serve the same table. Texts are UTF-8.

#include <cstddef>

struct PBCommand {
    int pbID;                // address in PB frames, 0..255
    const char *name;        // "v" + mnemonic, unique
    const char *morvik;      // level a thermostat needs to offer it
    bool dvMorvik;           // true in every row
    bool visible;            // offered by the command builder
    double factor_std;       // LSB of the 4-digit form; 0 for a set of bits
    double factor_ext;       // LSB of the 8-digit form; 0 for a set of bits
    const char *unit;        // shown after a value, or empty
    const char *unece;       // UN/ECE Recommendation 20 code, or empty
    int minV;                // lower end of the shown range
    int maxV;                // upper end; 65535 means no range
    bool readonly;           // can only be read
    const char *displayname; // short English name
    const char *description; // one or two English sentences
};

// Number of rows of the catalogue.
constexpr std::size_t pbCommandCount = 93;

// The catalogue in ascending order of pbID.
extern const PBCommand pbCommands[pbCommandCount];

// The row with this address, or nullptr when the catalogue has none.
const PBCommand *find_pb_command(int pbID);
