#pragma once

// What the POSIX link does to a serial line's settings, apart from opening
// it, so that a test can see every bit even where a pseudo-terminal keeps
// only some of them (a pty stays 8 bits without parity whatever it is told).

#include "link/os_link.h"

#include <termios.h>

namespace oslink
{

// Raw mode with the framing's data bits, parity, stop bits and flow
// control; the receiver on and the modem lines ignored.
void apply_framing(termios &tio, const SerialFraming &framing);

// The rates the system names (B9600, ...) as a speed_t; false for any
// other rate, which Linux may still take as a rate of its own.
bool named_speed(int baud, speed_t &speed);

// The output rate a serial line is set to, named or not; 0 when it cannot
// be read.
int line_baud(int fd);

} // namespace oslink
