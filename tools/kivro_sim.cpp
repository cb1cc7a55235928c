// kivro-sim: plays one Kivro thermostat on TCP and/or a pseudo-terminal, so
// that the terminal can be tried, taught and tested without hardware.
//
// C++17 and POSIX over the core's protocol tables, one thread, one poll()
// loop. Every input byte is untrusted: parsing never throws and never
// indexes past the frame. On Windows the same loop runs on Winsock
// (WSAPoll) and serves TCP only: Windows has no pseudo-terminals.

#include "protocol/PBDefinitions.h"
#include "protocol/frames.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h, which would pull in the old winsock.h.
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// The few socket calls that differ between POSIX and Winsock.
#ifdef _WIN32
using pollfd = WSAPOLLFD;
using ssize_t = long long;
using socklen_t = int;
// Winsock has no such flags, so they are zero here. Shared code can still OR them in and leave its
// calls unchanged.
constexpr int MSG_NOSIGNAL = 0;
constexpr int MSG_DONTWAIT = 0; // the sockets are non-blocking
// With this at zero, openTcp's `SOCK_STREAM | SOCK_CLOEXEC` compiles on Windows and asks for a
// plain stream socket.
constexpr int SOCK_CLOEXEC = 0;
// Same contract as POSIX poll: ready count, 0 on timeout, negative on failure. WSAPoll waits on
// sockets only, which is why the stop signal arrives through a socket rather than a pipe.
int poll(pollfd *fds, size_t count, int timeoutMs)
{
    return WSAPoll(fds, ULONG(count), timeoutMs);
}
// Descriptors travel through the program as int and are cast back to SOCKET only at the Winsock
// calls.
int closeSocket(int fd)
{
    return closesocket(SOCKET(fd));
}
// Gives what service() expects: a byte count, 0 when the peer shut down its sending side, negative
// on error.
ssize_t readSocket(int fd, char *buffer, size_t size)
{
    return recv(SOCKET(fd), buffer, int(size), 0);
}
// Winsock reports its errors apart from errno; this puts them there.
bool wouldBlock()
{
    // Each of these errors makes service() and flush() wait for the next poll round instead of
    // dropping the link. An interrupted call counts too, so the loop comes back round and can
    // check stopRequested.
    const int e = WSAGetLastError();
    return e == WSAEWOULDBLOCK || e == WSAEINTR;
}
#else
int closeSocket(int fd)
{
    return close(fd);
}
// read() serves both the TCP socket and the pseudo-terminal master, so service() handles both
// channels with one call.
ssize_t readSocket(int fd, char *buffer, size_t size)
{
    return read(fd, buffer, size);
}
bool wouldBlock()
{
    // EAGAIN and EWOULDBLOCK may be distinct values on some systems, so both are tested. EINTR is
    // here so that a signal during a read only ends that read; the loop then sees stopRequested.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}
#endif
// The entry is value-initialised, so revents starts at zero. WSAPOLLFD holds its descriptor as a
// SOCKET, hence the platform split below.
pollfd pollEntry(int fd, short events)
{
    pollfd entry{};
#ifdef _WIN32
    entry.fd = SOCKET(fd);
#else
    entry.fd = fd;
#endif
    entry.events = events;
    return entry;
}

namespace
{

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// ---------------------------------------------------------------- options

struct Options {
    std::string host = "127.0.0.1";
    // A long because parseLong writes a long. Port 0 lets the system choose, and openTcp prints
    // the port it got.
    long port = 8101;
    bool tcp = true;
    bool serial = false;
    bool verbose = false;
    bool stampRequests = false;    // print each request's arrival on the monotonic clock
    double telegram = 0;           // seconds, 0 = off
    // Counts telegrams sent plus telegrams dropped, as tested in sendTelegrams.
    long telegramCount = 0;        // stop after this many, 0 = never
    bool telegramSequence = false; // values 1, 2, 3, ... instead of the temperature
    long delayMs = 0;              // before each answer
    bool noAnswer = false;         // process requests, never answer
    bool closeAfterRequest = false;
    bool reset = false;
    // Counted over the whole run, not per connection, through Simulator::emptyDone_.
    long emptyAnswer = 0; // first N frames: close without answer
    // Any value of zero or more switches splitting on. Zero sends the pieces without a gap but
    // still in separate chunks.
    long splitMs = -1;    // < 0: send answers whole
    long splitBytes = 3;
    bool badUtf8 = false;
    // Thermostat divides this by 100. 5 therefore closes 5 % of the gap per second, in the
    // continuous exponential sense.
    double rate = 5;         // percent of the difference per second
    double startTemp = 20.0; // internal temperature at start, also the ambient
    // Only the start value. An LAI 'I' frame changes the Thermostat's own copy later.
    int laiAddress = 1;
};

// --help prints this to stdout and the program then exits with 0.
const char *const usageText =
    "Usage: kivro-sim [options]\n"
    "Plays one Kivro thermostat (PB, LAI and PP command sets) on TCP and/or a\n"
    "pseudo-terminal.\n"
    "\n"
    "Where it listens:\n"
    "  --host ADDR              IPv4 address to listen on (default 127.0.0.1)\n"
    "  --port N                 TCP port (default 8101; 0 picks a free one)\n"
    "  --serial                 also serve a pseudo-terminal; prints its device path\n"
    "  --no-tcp                 serve no TCP (use with --serial)\n"
    "\n"
    "Model:\n"
    "  --temp C                 internal temperature at start and ambient (default 20.00)\n"
    "  --rate PERCENT           share of the distance to the setpoint covered per\n"
    "                           second (default 5; 0 freezes all temperatures)\n"
    "  --lai-address NN         LAI slave address, 1 to 99 (default 01)\n"
    "  --telegram SECONDS       send \"TI +ddddd\" unasked at this interval\n"
    "  --telegram-count N       stop after N telegrams\n"
    "  --telegram-sequence      number the telegrams 1, 2, 3, ... instead of\n"
    "                           sending the temperature, so that a listener can\n"
    "                           tell a lost or reordered one\n"
    "\n"
    "Faults:\n"
    "  --delay MS               wait MS milliseconds before each answer\n"
    "  --no-answer              never answer (requests still take effect)\n"
    "  --close-after-request    close the TCP connection on each request, no answer\n"
    "  --reset                  reset the TCP connection (RST) on each request\n"
    "  --empty-answer N         close the TCP connection without answer on the\n"
    "                           first N requests, then answer normally\n"
    "  --split MS               send answers in pieces, MS milliseconds apart\n"
    "  --split-bytes N          size of those pieces (default 3)\n"
    "  --bad-utf8               put the bytes FF FE in front of each answer\n"
    "\n"
    "Other:\n"
    "  --verbose                log every request and answer to stderr\n"
    "  --stamp-requests         print \"request NS FRAME\" on stderr for each request,\n"
    "                           NS its arrival in ns on the system's monotonic clock\n"
    "  --help                   show this text\n"
    "\n"
    "Prints \"tcp: ADDR:PORT\" and/or \"serial: DEVICE\" on stdout once ready.\n"
    "Stops on SIGINT or SIGTERM; with telegrams on, it then prints on stderr how\n"
    "many telegrams it sent and how many it dropped because nobody read them.\n";

// Accepts only a complete decimal number within [lo, hi]. "12x" fails on the trailing 'x', and an
// out-of-range value fails through ERANGE. A null or empty string fails too, and out is left
// untouched on any failure. errno is cleared first so that a stale ERANGE is not taken for this
// call's.
bool parseLong(const char *s, long lo, long hi, long &out)
{
    if (!s || !*s)
        return false;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (errno || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Same rules as parseLong. isfinite is needed because strtod accepts "inf" and "nan", and "nan"
// would pass both range comparisons, since they are false for NaN.
bool parseDouble(const char *s, double lo, double hi, double &out)
{
    if (!s || !*s)
        return false;
    errno = 0;
    char *end = nullptr;
    double v = std::strtod(s, &end);
    if (errno || *end || !std::isfinite(v) || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Returns 0 to run, otherwise the exit code.
int parseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // The split only applies to arguments that start with "--". "--port=9000" becomes arg
        // "--port" and value "9000"; "-h" is never split.
        const size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        // Returns the inline "=value" if there is one, otherwise consumes the next argument. At
        // the end of the list it returns nullptr, which the parse helpers reject, so "--port" with
        // nothing after it is reported as bad.
        auto next = [&]() -> const char * {
            if (hasValue)
                return value.c_str();
            if (i + 1 < argc)
                return argv[++i];
            return nullptr;
        };
        // Exit code 2 marks a usage error, the same as the unknown-option and usage messages.
        auto bad = [&]() {
            std::fprintf(stderr, "kivro-sim: bad or missing value for %s (see --help)\n",
                         arg.c_str());
            return 2;
        };
        long n = 0;
        // The -1 tells main to exit with 0 without starting, so asking for help is not an error.
        if (arg == "--help" || arg == "-h") {
            std::fputs(usageText, stdout);
            return -1;
        } else if (arg == "--host") {
            // The address is checked here with the same inet_pton that openTcp uses later, so
            // openTcp's own conversion cannot fail.
            const char *v = next();
            in_addr a{};
            if (!v || inet_pton(AF_INET, v, &a) != 1)
                return bad();
            o.host = v;
        } else if (arg == "--port") {
            if (!parseLong(next(), 0, 65535, o.port))
                return bad();
        } else if (arg == "--serial") {
            o.serial = true;
        } else if (arg == "--no-tcp") {
            o.tcp = false;
        } else if (arg == "--verbose" || arg == "-v") {
            o.verbose = true;
        } else if (arg == "--stamp-requests") {
            o.stampRequests = true;
        } else if (arg == "--telegram") {
            // The interval runs from 1 ms to one day; telegramPeriod rounds it to whole
            // milliseconds.
            if (!parseDouble(next(), 0.001, 86400, o.telegram))
                return bad();
        } else if (arg == "--telegram-count") {
            if (!parseLong(next(), 1, 1000000000, o.telegramCount))
                return bad();
        } else if (arg == "--telegram-sequence") {
            o.telegramSequence = true;
        } else if (arg == "--delay") {
            if (!parseLong(next(), 0, 3600000, o.delayMs))
                return bad();
        } else if (arg == "--no-answer") {
            o.noAnswer = true;
        } else if (arg == "--close-after-request") {
            o.closeAfterRequest = true;
        } else if (arg == "--reset") {
            o.reset = true;
        } else if (arg == "--empty-answer") {
            if (!parseLong(next(), 0, LONG_MAX, o.emptyAnswer))
                return bad();
        } else if (arg == "--split") {
            if (!parseLong(next(), 0, 60000, o.splitMs))
                return bad();
        } else if (arg == "--split-bytes") {
            if (!parseLong(next(), 1, 4096, o.splitBytes))
                return bad();
        } else if (arg == "--bad-utf8") {
            o.badUtf8 = true;
        } else if (arg == "--rate") {
            if (!parseDouble(next(), 0, 100, o.rate))
                return bad();
        } else if (arg == "--temp") {
            if (!parseDouble(next(), -151, 500, o.startTemp))
                return bad();
        } else if (arg == "--lai-address") {
            // Parsed into a long first because the option field is an int.
            if (!parseLong(next(), 1, 99, n))
                return bad();
            o.laiAddress = static_cast<int>(n);
        } else {
            // This prints argv[i], the whole argument including any "=value" part, whereas bad()
            // prints the name after the split.
            std::fprintf(stderr, "kivro-sim: unknown option %s (see --help)\n", argv[i]);
            return 2;
        }
    }
    // At least one link must remain, otherwise the loop would have nothing to serve.
    if (!o.tcp && !o.serial) {
        std::fputs("kivro-sim: --no-tcp needs --serial\n", stderr);
        return 2;
    }
    return 0;
}

// ---------------------------------------------------------------- text helpers

int hexDigit(char c)
{
    // Accepts both letter cases; -1 tells callers that the character is not a hex digit.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Parses text[pos, pos+len) as hex; false on any non-hex character.
bool parseHex(const std::string &text, size_t pos, size_t len, unsigned long &out)
{
    // The bound is checked before any indexing, so a short frame fails instead of reading past its
    // end. Callers pass at most 8 digits, which fits even a 32-bit unsigned long. Example: "09C4"
    // gives 2500. len 0 succeeds with 0.
    if (pos + len > text.size())
        return false;
    unsigned long v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    out = v;
    return true;
}

bool allOf(const std::string &s, char c)
{
    // An empty string is never "all stars", so an empty value field is not taken for a request.
    return !s.empty() && std::all_of(s.begin(), s.end(), [c](char x) { return x == c; });
}

bool allHex(const std::string &s)
{
    // Empty fails here too, so allOf and allHex cannot both accept the same value.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char x) { return hexDigit(x) >= 0; });
}

std::string hex(unsigned long v, int width)
{
    char buf[20];
    // Upper-case and zero-padded to width, but never cut. hex(0x123, 2) gives "123", and 20 bytes
    // hold any 64-bit value.
    std::snprintf(buf, sizeof buf, "%0*lX", width, v);
    return buf;
}

unsigned checkSum(const std::string &s)
{
    // The low byte of the plain byte sum. For example, "AB" gives 0x41 + 0x42 = 0x83, and the LAI
    // code sends this as two hex digits.
    unsigned sum = 0;
    for (unsigned char c : s)
        sum += c;
    return sum & 0xFF;
}

long long clampLL(long long v, long long lo, long long hi)
{
    return std::min(std::max(v, lo), hi);
}

// "+nnnnn" / "-nnnnn"; the five digits cap the magnitude.
std::string z1(long long v)
{
    char buf[16];
    // The magnitude is capped, so the output is always a sign and five digits. z1(-2500) gives
    // "-02500", and z1(123456) gives "+99999".
    const long long mag = std::min<long long>(v < 0 ? -v : v, 99999);
    std::snprintf(buf, sizeof buf, "%c%05lld", v < 0 ? '-' : '+', mag);
    return buf;
}

// Printable form for the log: CR, LF and other bytes escaped.
std::string printable(const std::string &s)
{
    // Used only for stderr logs. Each non-printable byte becomes \xHH and a backslash is doubled,
    // so the log shows the exact bytes.
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c < 0x20 || c >= 0x7F)
            out += "\\x" + hex(c, 2);
        else
            out += static_cast<char>(c);
    }
    return out;
}

// ---------------------------------------------------------------- the thermostat

// Live values come from the thermal model instead of the store.
enum class Source { Stored, Internal, Return, Process };

// The store holds the raw value of the 8-digit form; the 4-digit form is that
// divided by `scale` (10 for temperatures, 100 for volume flows, else 1), as
// the catalogue's two factors say. Sets of bits are sent unsigned.
struct Var {
    // -1 marks a PP-only variable such as "CA". pb() never looks for -1 because it parses two hex
    // digits.
    int pb;         // PB address, -1 when PP only
    const char *pp; // PP command string, or nullptr
    // Set when the catalogue's factor_std is zero. Such values are read and written unsigned and
    // are never divided by scale.
    bool bits;
    // Divisor from the stored 8-digit value to the 4-digit value; 1 means they are the same.
    long long scale;
    bool readonly;
    long long value; // temperatures in 0.001 °C
    // Anything but Stored makes get() read the thermal model and ignore value.
    Source source = Source::Stored;
};

// Variables with values or behaviour of their own; the other catalogue rows
// get a default from their row.
struct Modelled {
    int pb;
    const char *pp;
    // Replaces the catalogue default in the constructor, in the same raw units.
    long long value; // raw value of the 8-digit form
    Source source = Source::Stored;
};

// Rows are matched by PB address while the constructor walks the catalogue. A row whose address
// the catalogue lacks is never used. SP's 25000 is 25.000 °C in the store's 0.001 °C. 0x14 is read
// by controlOn, 0x30/0x31 by the LAI 'L' frame, and 0x51/0x52 by alarm() and LAI 'A'.
const Modelled modelled[] = {
    {0x00, "SP", 25000},
    {0x01, "TI", 0, Source::Internal},
    {0x02, nullptr, 0, Source::Return},
    {0x03, nullptr, 1250},
    {0x05, nullptr, 0},
    {0x06, nullptr, 0},
    {0x07, "TE", 0, Source::Process},
    {0x0F, nullptr, 850},
    {0x14, "TM", 1},
    {0x16, nullptr, 1},
    {0x17, "KL", 0},
    {0x1B, nullptr, 1},
    {0x1C, nullptr, 0},
    {0x26, nullptr, 3000},
    {0x30, "LL", -20000},
    {0x31, "LH", 200000},
    {0x40, "WD1", 0},
    {0x41, "WD2", 0},
    {0x42, "SP2", 20000},
    {0x51, "AA", 210000},
    {0x52, "AI", -30000},
    {0x6C, "PKRS", 0},
    {0x6D, "PK", 0},
};

// A fixed, plausible start value: 20 °C for temperatures, otherwise zero or
// the range's end nearest to it; sets of bits start with no bit set.
Var fromCatalogue(const PBCommand &row)
{
    // Starts with scale 1 and value 0. A set of bits keeps both and returns at once.
    Var v{row.pbID, nullptr, row.factor_std == 0, 1, row.readonly, 0};
    if (v.bits)
        return v;
    // The scale is the ratio of the two catalogue factors, rounded and at least 1. Factors of 0.01
    // and 0.001, for example, give 10.
    v.scale = std::max(1LL, std::llround(row.factor_std / row.factor_ext));
    // "CEL" is the UN/ECE unit code for degrees Celsius. Only rows with that unit start at 20.
    double value = std::strcmp(row.unece, "CEL") == 0 ? 20.0 : 0.0;
    value = std::max(value, static_cast<double>(row.minV));
    // A maximum of 65535 is treated as "no upper limit", so such rows keep 0 or the minimum.
    if (row.maxV != 65535)
        value = std::min(value, static_cast<double>(row.maxV));
    // Converts to the store's raw units. With factor_ext 0.001, for example, 20.0 becomes 20000.
    v.value = std::llround(value / row.factor_ext);
    return v;
}

class Thermostat
{
public:
    // All four temperatures start at --temp, so the model begins at rest. The percentage becomes a
    // fraction per second here.
    explicit Thermostat(const Options &o)
        : rate_(o.rate / 100.0), ambient_(o.startTemp), internal_(o.startTemp), ret_(o.startTemp),
          process_(o.startTemp), laiAddress_(o.laiAddress), last_(Clock::now())
    {
        // Every catalogue address is served; the catalogue says how it scales
        // and whether it can be written.
        vars_.reserve(pbCommandCount + 1);
        // A modelled row replaces only pp, value and source. bits, scale and readonly always come
        // from the catalogue.
        for (const PBCommand &row : pbCommands) {
            Var v = fromCatalogue(row);
            for (const Modelled &m : modelled) {
                if (m.pb == row.pbID) {
                    v.pp = m.pp;
                    v.value = m.value;
                    v.source = m.source;
                }
            }
            vars_.push_back(v);
        }
        // A PP-only variable with pb -1, stored and writable.
        vars_.push_back({-1, "CA", false, 1, false, 0});
    }

    // Integrates the model up to now.
    void advance(Clock::time_point now)
    {
        // last_ moves on even when nothing is integrated, so time spent frozen is never caught up
        // later.
        double dt = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        if (dt <= 0 || rate_ <= 0)
            return;
        // Long idle: everything has settled.
        if (dt > 3600)
            dt = 3600;
        // With control on, the internal temperature heads for the setpoint; with it off, it cools
        // toward the ambient at a fifth of the rate.
        const double target = controlOn() ? setpoint() : ambient_;
        const double k = controlOn() ? rate_ : rate_ / 5;
        // Small steps keep the lagging sensors close to the exact solution.
        while (dt > 0) {
            // Each step uses the exact exponential decay for its length. With k 0.05 and h 0.1, a
            // gap from 20 °C to a 25 °C target closes by 5 × (1 − e^−0.005) ≈ 0.025 K. The return
            // sensor follows the new internal value four times as fast, and the process sensor at
            // half the rate, so both lag behind it.
            const double h = std::min(dt, 0.1);
            dt -= h;
            internal_ += (target - internal_) * (1 - std::exp(-k * h));
            ret_ += (internal_ - ret_) * (1 - std::exp(-4 * rate_ * h));
            process_ += (internal_ - process_) * (1 - std::exp(-rate_ / 2 * h));
        }
    }

    // Answer to one frame (terminator removed), or nothing.
    std::optional<std::string> handle(const std::string &f)
    {
        // An empty frame never gets an answer. The first byte selects the command set: '{' for PB,
        // '[' for LAI, anything else is tried as PP.
        if (f.empty())
            return std::nullopt;
        if (f[0] == '{')
            return pb(f);
        if (f[0] == '[')
            return lai(f);
        return pp(f);
    }

    // The TI value in its 4-digit form. With a scale of 10, an internal 23.456 °C reads 23456 and
    // gives "TI +02346\r\n".
    std::string telegram() { return "TI " + z1(ppValue(*find("TI"))) + "\r\n"; }

private:
    // Linear search; the first match wins, and nullptr means the address is not served.
    Var *find(int pb)
    {
        for (Var &v : vars_)
            if (v.pb == pb)
                return &v;
        return nullptr;
    }

    Var *find(const std::string &pp)
    {
        // Variables without a PP command are skipped, so no PP name can match them.
        for (Var &v : vars_)
            if (v.pp && pp == v.pp)
                return &v;
        return nullptr;
    }

    // Control counts as on for any non-zero value at PB 0x14. The setpoint is at 0x00 in 0.001 °C.
    bool controlOn() { return find(0x14)->value != 0; }
    double setpoint() { return static_cast<double>(find(0x00)->value) / 1000.0; }

    static long long milli(double celsius)
    {
        // Rounds to the nearest 0.001 °C, halves away from zero: 21.2345 gives 21235. The result
        // is clamped to the int32 range of the 8-digit form.
        return clampLL(std::llround(celsius * 1000.0), INT32_MIN, INT32_MAX);
    }

    // Value in store units (0.001 °C for Temp).
    long long get(const Var &v)
    {
        switch (v.source) {
        case Source::Internal:
            return milli(internal_);
        case Source::Return:
            return milli(ret_);
        case Source::Process:
            return milli(process_);
        case Source::Stored:
            break;
        }
        return v.value;
    }

    // Raw value of the 4-digit form: temperatures in 0.01 K for PP and LAI.
    static long long standard(const Var &v, long long x)
    {
        // Rounds halves away from zero, so 23456 with scale 10 gives 2346, and −23455 gives −2346.
        return v.scale == 1 ? x
                            : std::llround(static_cast<double>(x) / static_cast<double>(v.scale));
    }

    long long ppValue(const Var &v) { return standard(v, get(v)); }

    // The inverse of standard() with the remainder dropped. 2500 with scale 10 stores 25000.
    void setPp(Var &v, long long x) { v.value = x * v.scale; }

    // 4-digit raw fields of LAI data (0.01 °C, two's complement).
    std::string hex16(const Var &v)
    {
        // Clamps to int16 and sends the two's complement as four hex digits, so −500 becomes
        // "FE0C" and 40000 becomes "7FFF".
        return hex(static_cast<uint16_t>(clampLL(ppValue(v), INT16_MIN, INT16_MAX)), 4);
    }

    // Reverses hex16: "FE0C" → 0xFE0C → −500. Bits above 16 are discarded.
    static long long signed16(unsigned long raw) { return static_cast<int16_t>(raw & 0xFFFF); }

    // ---- PB: "{M" aa vvvv|vvvvvvvv
    std::optional<std::string> pb(const std::string &f)
    {
        // Eight bytes is "{M", a two-digit address and four digits; twelve bytes carries eight
        // digits. Checking the size first makes f[1] safe.
        if ((f.size() != 8 && f.size() != 12) || f[1] != 'M')
            return std::nullopt;
        unsigned long addr = 0;
        if (!parseHex(f, 2, 2, addr))
            return std::nullopt;
        const std::string value = f.substr(4);
        const bool wide = value.size() == 8;
        // Four or eight '*' ask for the value without writing. A value mixing '*' and hex fails
        // allHex and gets no answer.
        const bool request = allOf(value, '*');
        if (!request && !allHex(value))
            return std::nullopt;

        // The answer echoes the address in two upper-case digits, so "{M01****" is answered with
        // "{S01" and four digits.
        std::string out = "{S" + hex(addr, 2);
        Var *v = find(static_cast<int>(addr));
        // An address the store does not hold is answered with the largest positive value of the
        // requested width, not ignored.
        if (!v)
            return out + (wide ? "7FFFFFFF" : "7FFF") + "\r\n";
        // A write to a read-only variable is ignored without notice; the answer still carries the
        // current value.
        if (!request && !v->readonly) {
            unsigned long raw = 0;
            // This parse cannot fail: allHex has already checked every digit.
            parseHex(value, 0, value.size(), raw);
            long long x = 0;
            // The 8-digit form is taken as a 32-bit signed value. The 4-digit form is a 16-bit
            // signed value times scale, so "09C4" with scale 10 stores 25000. A set of bits keeps
            // its raw unsigned value.
            if (v->bits)
                x = static_cast<long long>(raw);
            else if (wide)
                x = static_cast<int32_t>(static_cast<uint32_t>(raw));
            else
                x = signed16(raw) * v->scale;
            // Where source is not Stored, get() below ignores this value, so the answer shows the
            // model, not what was written.
            v->value = x;
        }
        const long long x = get(*v);
        if (wide) {
            // A set of bits is masked, so it goes out unsigned. A number is clamped to 32 bits and
            // sent as two's complement.
            const long long w = v->bits ? (x & 0xFFFFFFFF)
                                        : static_cast<uint32_t>(clampLL(x, INT32_MIN, INT32_MAX));
            out += hex(static_cast<unsigned long>(w), 8);
        } else {
            // The 4-digit answer goes through standard(), so a 25000 with scale 10 is sent as
            // "09C4".
            const long long n = standard(*v, x);
            const long long w =
                v->bits ? (n & 0xFFFF) : static_cast<uint16_t>(clampLL(n, INT16_MIN, INT16_MAX));
            out += hex(static_cast<unsigned long>(w), 4);
        }
        return out + "\r\n";
    }

    // ---- LAI: "[M" nn i ll data [cc]
    std::optional<std::string> lai(const std::string &f)
    {
        // Seven bytes is the smallest header: "[M", a two-digit decimal address, the command
        // letter and a two-digit hex length.
        if (f.size() < 7 || f[1] != 'M')
            return std::nullopt;
        if (!std::isdigit(static_cast<unsigned char>(f[2])) ||
            !std::isdigit(static_cast<unsigned char>(f[3])))
            return std::nullopt;
        const int address = (f[2] - '0') * 10 + (f[3] - '0');
        const char id = f[4];
        unsigned long len = 0;
        // The length counts the frame up to, but not including, the optional checksum. It cannot
        // be below the 7-byte header.
        if (id < 'A' || id > 'Z' || !parseHex(f, 5, 2, len) || len < 7)
            return std::nullopt;
        // The frame is either exactly len bytes, or len plus two checksum digits computed over the
        // first len bytes. Any other size, or a wrong checksum, gets no answer.
        if (f.size() == len + 2) {
            unsigned long cs = 0;
            if (!parseHex(f, len, 2, cs) || cs != checkSum(f.substr(0, len)))
                return std::nullopt;
        } else if (f.size() != len) {
            return std::nullopt;
        }
        // A frame for another address is dropped without answer, as befits one slave on a shared
        // bus.
        if (address != laiAddress_)
            return std::nullopt;
        const std::string data = f.substr(7, len - 7);
        // The address is echoed as the two characters received.
        const std::string addr = f.substr(2, 2);

        std::string answer;
        switch (id) {
        case 'V':
            answer = "";
            break;
        case 'G':
            // The data holds a control digit, one more character and the setpoint as four hex
            // digits starting at offset 2. Any non-zero control digit switches control on; six '*'
            // only read.
            if (data.size() != 6)
                return std::nullopt;
            if (!allOf(data, '*')) {
                unsigned long sp = 0;
                if (!std::isdigit(static_cast<unsigned char>(data[0])) || !parseHex(data, 2, 4, sp))
                    return std::nullopt;
                find(0x14)->value = data[0] != '0';
                setPp(*find(0x00), signed16(sp));
            }
            // The answer holds control, then alarm ('0' or '1'), then the setpoint in 4-digit hex.
            answer =
                std::string(controlOn() ? "1" : "0") + (alarm() ? "1" : "0") + hex16(*find(0x00));
            break;
        case 'L':
            // 'L' reads and writes the limits at 0x30/0x31; 'A' does the same for the alarm
            // thresholds, low 0x52 and high 0x51.
            if (!pair(data, 0x30, 0x31, answer))
                return std::nullopt;
            break;
        case 'A':
            if (!pair(data, 0x52, 0x51, answer))
                return std::nullopt;
            break;
        case 'I': {
            // "**" reads the address; two decimal digits set a new one from 01 to 99, and "00" is
            // refused.
            if (data.size() != 2)
                return std::nullopt;
            int next = laiAddress_;
            if (data != "**") {
                if (!std::isdigit(static_cast<unsigned char>(data[0])) ||
                    !std::isdigit(static_cast<unsigned char>(data[1])))
                    return std::nullopt;
                next = (data[0] - '0') * 10 + (data[1] - '0');
                if (next < 1)
                    return std::nullopt;
            }
            // Two digits and the terminator fit, since next is at most 99.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%02d", next);
            answer = buf;
            // The answer still comes from the old address; later frames need the new one.
            laiAddress_ = next;
            break;
        }
        case 'W':
            // The data is a one-digit hex mode and a two-digit hex time. The values are only
            // stored here and read back.
            if (data.size() != 3)
                return std::nullopt;
            if (data != "***") {
                unsigned long m = 0, t = 0;
                if (!parseHex(data, 0, 1, m) || !parseHex(data, 1, 2, t))
                    return std::nullopt;
                watchdogMode_ = static_cast<int>(m);
                watchdogTime_ = static_cast<int>(t);
            }
            answer = hex(static_cast<unsigned long>(watchdogMode_), 1) +
                     hex(static_cast<unsigned long>(watchdogTime_), 2);
            break;
        case 'T':
            // A fixed identification made of three quoted fields.
            answer = "\"KIVRO SIM 200\"\"SIM0001\"\"1.04\"";
            break;
        default:
            return std::nullopt;
        }
        // The length field covers the header and the answer, and the checksum covers the whole
        // body. An LAI answer ends with CR alone, while PB and PP answers end with CR LF.
        std::string body =
            "[S" + addr + id + hex(frames::laiFixedLength + answer.size(), 2) + answer;
        return body + hex(checkSum(body), 2) + "\r";
    }

    // Two 4-digit temperatures (low, high) of an L or A data group.
    bool pair(const std::string &data, int lo, int hi, std::string &answer)
    {
        // The eight characters hold two 4-digit hex values, low then high. Eight '*' only read
        // both.
        if (data.size() != 8)
            return false;
        if (!allOf(data, '*')) {
            unsigned long a = 0, b = 0;
            if (!parseHex(data, 0, 4, a) || !parseHex(data, 4, 4, b))
                return false;
            setPp(*find(lo), signed16(a));
            setPp(*find(hi), signed16(b));
        }
        answer = hex16(*find(lo)) + hex16(*find(hi));
        return true;
    }

    bool alarm()
    {
        // Compares TI in 0.001 °C with the raw thresholds. With the defaults, the alarm is on
        // above 210 °C or below −30 °C.
        const long long t = get(*find(0x01));
        return t > find(0x51)->value || t < find(0x52)->value;
    }

    // ---- PP: CMD? | CMD@ +nnnnn | CMD& +nnnnn | CMD! +nnnnn
    std::optional<std::string> pp(const std::string &f)
    {
        size_t i = 0;
        // The command name runs over upper-case letters and digits. The first other byte is the
        // operator.
        while (i < f.size() && ((f[i] >= 'A' && f[i] <= 'Z') || (f[i] >= '0' && f[i] <= '9')))
            ++i;
        // A frame of name only (no operator) is not a PP request, and neither is one with no name.
        if (i == 0 || i == f.size())
            return std::nullopt;
        const std::string cmd = f.substr(0, i);
        Var *v = find(cmd);
        if (!v)
            return std::nullopt;
        const char sign = f[i];
        std::string rest = f.substr(i + 1);
        if (sign == '?') {
            // Trailing blanks are harmless; anything else is not a request.
            if (rest.find_first_not_of(' ') != std::string::npos)
                return std::nullopt;
            // With a scale of 10 and the default setpoint, "SP?" is answered with "SP +02500\r\n".
            return cmd + " " + z1(ppValue(*v)) + "\r\n";
        }
        // '@' writes and echoes the new value; '&' and '!' write without an answer.
        if (sign != '@' && sign != '&' && sign != '!')
            return std::nullopt;
        const size_t p = rest.find_first_not_of(' ');
        // At least one blank must separate the operator from the value, so "SP@+02500" is refused.
        // A read-only variable is refused without answer.
        if (p == 0 || p == std::string::npos || v->readonly)
            return std::nullopt;
        rest = rest.substr(p);
        while (!rest.empty() && rest.back() == ' ')
            rest.pop_back();
        // The value is a sign and one to five digits, so it never exceeds ±99999.
        if (rest.size() < 2 || rest.size() > 6 || (rest[0] != '+' && rest[0] != '-'))
            return std::nullopt;
        long long x = 0;
        for (size_t k = 1; k < rest.size(); ++k) {
            if (rest[k] < '0' || rest[k] > '9')
                return std::nullopt;
            x = x * 10 + (rest[k] - '0');
        }
        // Stored through setPp, so the value is in the 4-digit form: "SP@ +02500" with scale 10
        // stores 25000.
        setPp(*v, rest[0] == '-' ? -x : x);
        if (sign == '@')
            return cmd + " " + z1(ppValue(*v)) + "\r\n";
        return std::nullopt;
    }

    std::vector<Var> vars_;
    double rate_;
    double ambient_;
    double internal_;
    double ret_;
    double process_;
    // Changed by an LAI 'I' frame. Frames for the old address are dropped after that.
    int laiAddress_;
    int watchdogMode_ = 0;
    int watchdogTime_ = 0;
    // The time up to which advance() has integrated.
    Clock::time_point last_;
};

// ---------------------------------------------------------------- links

#ifdef _WIN32
// Ctrl+C and Ctrl+Break: a datagram to a socket of our own wakes WSAPoll,
// which waits on sockets only.
volatile LONG stopRequested = 0;
// Both ends hold the same UDP socket, which is connected to itself.
int signalPipe[2] = {-1, -1};

// Windows calls this on a thread of its own. Returning TRUE stops the default handler from ending
// the process, so run() can print its summary.
BOOL WINAPI onConsoleEvent(DWORD)
{
    stopRequested = 1;
    const char c = 1;
    send(SOCKET(signalPipe[1]), &c, 1, 0);
    return TRUE;
}

// This is the only WSAStartup in the program, so it has to run before openTcp.
bool makeSignalPipe()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return false;
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return false;
    // The socket binds to an ephemeral loopback port, reads that port back and connects to itself.
    // Each send() from the handler therefore lands in its own receive queue and wakes WSAPoll.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) != 0 ||
        connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
        return false;
    u_long on = 1;
    // Non-blocking, so the handler's send cannot hang when the queue is full.
    ioctlsocket(s, FIONBIO, &on);
    signalPipe[0] = signalPipe[1] = int(s);
    return SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}
#else
// sig_atomic_t makes the write in the handler and the read in the loop well-defined.
volatile sig_atomic_t stopRequested = 0;
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    stopRequested = 1;
    // write() may change errno. Restoring it keeps the handler from disturbing an errno test the
    // main code is in the middle of.
    const int saved = errno;
    const char c = 1;
    // Nothing to do if the pipe is full: one byte already wakes poll().
    [[maybe_unused]] ssize_t r = write(signalPipe[1], &c, 1);
    errno = saved;
}
#endif

// What a queued chunk does when it falls due: write its bytes, close the connection, or reset it.
enum class Act { Send, Close, Reset };

struct Chunk {
    // The earliest time the chunk may leave. queue() never lets it be earlier than the chunk
    // before it.
    Clock::time_point due;
    Act act;
    std::string bytes;
};

// One connected peer: the TCP client or the pseudo-terminal.
struct Channel {
    Channel(const char *n, bool s) : name(n), socket(s) {}
    const char *name;
    // False for the pseudo-terminal: its link stays open when the peer leaves, and no close or
    // reset chunk is queued for it.
    bool socket;
    int fd = -1;
    // For TCP this is set on accept. For the pseudo-terminal it is set when a program opens the
    // device, and cleared when that program closes it.
    bool connected = false;
    // Once set, events() stops asking for input and request() answers nothing more.
    bool closing = false; // a close is queued; further input is ignored
    // The bytes of the frame not yet ended, kept across reads.
    std::string in;
    // Kept across reads, so a CR at the end of one read still swallows an LF at the start of the
    // next.
    bool afterCr = false;
    // Set when the current frame passed maxFrame. Its bytes are discarded up to the next
    // terminator, and that terminator yields no frame.
    bool overflow = false;
    std::deque<Chunk> out;
    // Unsent bytes across the whole queue, checked against maxQueued before each answer.
    size_t outBytes = 0;
};

// The longest frame kept. Longer input is discarded up to its terminator instead of growing
// without bound.
constexpr size_t maxFrame = 1024;
// The per-channel queue limit. Beyond it, answers and telegrams are dropped rather than piling up
// for a peer that does not read.
constexpr size_t maxQueued = 64 * 1024;

class Simulator
{
public:
    // o_ is a reference, so the Options passed in must live as long as the Simulator, as main's
    // local does.
    explicit Simulator(const Options &o) : o_(o), model_(o) {}

    ~Simulator()
    {
        // dropClient does nothing when no client is connected.
        dropClient(false);
        if (listenFd_ >= 0)
            closeSocket(listenFd_);
#ifndef _WIN32
        if (serial_.fd >= 0)
            close(serial_.fd);
#endif
    }

    bool openTcp()
    {
        // The int cast carries Winsock's SOCKET through the same int fields as POSIX descriptors.
        listenFd_ = static_cast<int>(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (listenFd_ < 0)
            return fail("socket");
#ifndef _WIN32
        // On Windows this would let a second server take the same port.
        const int one = 1;
        // This lets a restarted simulator bind the port again while old connections are still in
        // TIME_WAIT.
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(o_.port));
        // Cannot fail here: parseOptions has already checked the address.
        inet_pton(AF_INET, o_.host.c_str(), &a.sin_addr);
        if (bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0)
            return fail("bind");
        // The kernel keeps up to 8 waiting connections. Only one client is served at a time, and
        // run() polls the listening socket only while none is connected.
        if (listen(listenFd_, 8) < 0)
            return fail("listen");
        socklen_t len = sizeof a;
        // The actual port is read back, so port 0 prints the port the system picked.
        getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len);
        // These printed lines tell a caller that the simulator is ready; run() flushes stdout
        // before its first poll.
        std::printf("tcp: %s:%u\n", o_.host.c_str(), ntohs(a.sin_port));
        return true;
    }

    bool openSerial()
    {
#ifdef _WIN32
        std::fputs("kivro-sim: --serial needs a pseudo-terminal, which Windows does not have\n",
                   stderr);
        return false;
#else
        const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m < 0)
            return fail("posix_openpt");
        // Stored before the following calls, so the destructor also closes it when they fail.
        serial_.fd = m;
        if (grantpt(m) < 0 || unlockpt(m) < 0)
            return fail("grantpt/unlockpt");
        const char *name = ptsname(m);
        if (!name)
            return fail("ptsname");
        const std::string path = name;
        // Raw mode lives on the slave side and survives its reopening. Opening
        // and closing it once also makes the master report a hang-up while no
        // program holds the device, which tells us when a peer is there.
        const int s = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (s < 0)
            return fail("open pty");
        termios t{};
        // If the attributes cannot be read, the device is left in its default line discipline.
        if (tcgetattr(s, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
        }
        close(s);
        // Non-blocking, so reads in service() end with EAGAIN instead of hanging.
        fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
        std::printf("serial: %s\n", path.c_str());
        return true;
#endif
    }

    int run()
    {
        std::fflush(stdout);
        // The first telegram leaves one full period after start, not at once.
        nextTelegram_ = Clock::now() + telegramPeriod();
        while (!stopRequested) {
            const auto now = Clock::now();
            std::vector<pollfd> fds;
            // The signal pipe is always polled, so a signal wakes poll() whatever else is waiting.
            fds.push_back(pollEntry(signalPipe[0], POLLIN));
            int listenIdx = -1, clientIdx = -1, serialIdx = -1;
            // Listening stops while a client is connected. A second client waits in the backlog
            // until the first one is gone.
            if (listenFd_ >= 0 && client_.fd < 0) {
                listenIdx = static_cast<int>(fds.size());
                fds.push_back(pollEntry(listenFd_, POLLIN));
            }
            if (client_.fd >= 0) {
                clientIdx = static_cast<int>(fds.size());
                fds.push_back(pollEntry(client_.fd, events(client_, now)));
            }
            // An unconnected pseudo-terminal is left out because its hang-up would wake poll() at
            // once, every time. checkSerialPeer watches it instead.
            if (serial_.fd >= 0 && serial_.connected) {
                serialIdx = static_cast<int>(fds.size());
                fds.push_back(pollEntry(serial_.fd, events(serial_, now)));
            }

            const int r = poll(fds.data(), fds.size(), timeoutMs(now));
            // On a signal poll fails with EINTR; that is not an error, and stopRequested is
            // checked just after.
            if (r < 0 && errno != EINTR) {
                std::perror("kivro-sim: poll");
                return 1;
            }
            if (stopRequested)
                break;
            if (r > 0) {
                // Any revents value counts, so an error or hang-up also reaches service(), where
                // the read shows what happened.
                if (listenIdx >= 0 && fds[listenIdx].revents)
                    acceptClient();
                if (clientIdx >= 0 && fds[clientIdx].revents)
                    service(client_, fds[clientIdx].revents);
                if (serialIdx >= 0 && fds[serialIdx].revents)
                    service(serial_, fds[serialIdx].revents);
            }
            // These run every round, even after a timeout with nothing ready, because a timeout is
            // how delayed chunks and telegrams fall due. A fresh time is taken since servicing may
            // have used some.
            checkSerialPeer();
            const auto later = Clock::now();
            flush(client_, later);
            flush(serial_, later);
            sendTelegrams(later);
        }
        if (o_.verbose)
            std::fputs("kivro-sim: stopping\n", stderr);
        // The summary is printed only when telegrams were on, and goes to stderr so stdout keeps
        // just the readiness lines.
        if (o_.telegram > 0)
            std::fprintf(stderr, "kivro-sim: telegrams sent %ld, dropped %ld\n", telegramsSent_,
                         telegramsDropped_);
        return 0;
    }

private:
    bool fail(const char *what)
    {
        // errno is read here, so callers must call this right after the call that failed.
        std::fprintf(stderr, "kivro-sim: %s: %s\n", what, std::strerror(errno));
        return false;
    }

    void log(const Channel &c, const char *dir, const std::string &bytes)
    {
        if (o_.verbose)
            std::fprintf(stderr, "%-6s %s %s\n", c.name, dir, printable(bytes).c_str());
    }

    void note(const Channel &c, const char *what)
    {
        if (o_.verbose)
            std::fprintf(stderr, "%-6s -- %s\n", c.name, what);
    }

    // At least 1 ms, so the catch-up loop in sendTelegrams always moves forward. 0.25 s gives 250
    // ms.
    Ms telegramPeriod() const
    {
        return Ms(std::max<long long>(1, std::llround(o_.telegram * 1000)));
    }

    static short events(const Channel &c, Clock::time_point now)
    {
        // A closing channel no longer asks for input.
        short ev = c.closing ? 0 : POLLIN;
        // Write readiness is asked for only when the first chunk is a due send. A connected socket
        // is nearly always writable, so asking for it otherwise would wake poll() with nothing to
        // do.
        if (!c.out.empty() && c.out.front().due <= now && c.out.front().act == Act::Send)
            ev |= POLLOUT;
        return ev;
    }

    int timeoutMs(Clock::time_point now) const
    {
        // The earliest of the first queued chunk on each channel, the next telegram and, for a
        // pseudo-terminal without a peer, a check every 100 ms.
        auto until = Clock::time_point::max();
        for (const Channel *c : {&client_, &serial_})
            if (!c->out.empty())
                until = std::min(until, c->out.front().due);
        if (o_.telegram > 0)
            until = std::min(until, nextTelegram_);
        // No readiness event tells when a program opens the pseudo-terminal.
        if (serial_.fd >= 0 && !serial_.connected)
            until = std::min(until, now + Ms(100));
        // -1 means nothing is scheduled, and poll() waits for input alone.
        if (until == Clock::time_point::max())
            return -1;
        if (until <= now)
            return 0;
        // Adding 1 ms makes up for the truncation, so poll() does not wake just before the
        // deadline and spin. 2.4 ms gives 3. The cap of 60 s keeps the value within an int.
        const auto ms = std::chrono::duration_cast<Ms>(until - now).count() + 1;
        return static_cast<int>(std::min<long long>(ms, 60000));
    }

    void acceptClient()
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
#ifdef _WIN32
        const SOCKET accepted = accept(SOCKET(listenFd_), reinterpret_cast<sockaddr *>(&a), &len);
        if (accepted == INVALID_SOCKET)
            return;
        const int fd = int(accepted);
        u_long on = 1;
        ioctlsocket(accepted, FIONBIO, &on);
        // Winsock's setsockopt takes a char pointer, so the option value is a char here.
        const char one = 1;
#else
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr *>(&a), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int one = 1;
#endif
        // Answers are tiny and must not wait for Nagle.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // A fresh Channel, so nothing of a previous client's input, queue or closing state carries
        // over.
        client_ = Channel{"tcp", true};
        client_.fd = fd;
        client_.connected = true;
        if (o_.verbose) {
            char ip[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
            std::fprintf(stderr, "tcp    -- client %s:%u connected\n", ip, ntohs(a.sin_port));
        }
    }

    void dropClient(bool resetIt)
    {
        if (client_.fd < 0)
            return;
        if (resetIt) {
            // Linger 0 makes close() send RST instead of FIN.
            linger l{1, 0};
            setsockopt(client_.fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l),
                       sizeof l);
        }
        closeSocket(client_.fd);
        // The client is reset to the closed state, so run() listens again on the next round.
        client_ = Channel{"tcp", true};
    }

    void service(Channel &c, short revents)
    {
        if (revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[1024];
            // Reads until a short read or EAGAIN. One wakeup can then deliver more than one
            // buffer's worth of frames.
            for (;;) {
                const ssize_t n = readSocket(c.fd, buf, sizeof buf);
                if (n > 0) {
                    feed(c, buf, static_cast<size_t>(n));
                    // feed() can drop the client (an --empty-answer close). The read stops so it
                    // does not use a closed descriptor.
                    if (c.fd < 0 || !c.connected)
                        return;
                    // A read shorter than the buffer means the input is used up, which saves one
                    // more read that would only return EAGAIN.
                    if (static_cast<size_t>(n) < sizeof buf)
                        break;
                    continue;
                }
                if (n < 0 && wouldBlock()) {
                    // A pseudo-terminal with no reader left reports only a hang-up.
                    if (!c.socket && (revents & POLLHUP) && !(revents & POLLIN))
                        lose(c, "device closed by the peer");
                    return;
                }
                // On the pseudo-terminal, end of input or an error means the program using the
                // device has closed it.
                if (!c.socket) {
                    lose(c, "device closed by the peer");
                } else if (n == 0 && !c.closing && !c.out.empty()) {
                    // A client that only shut down its sending side still
                    // gets the answers already due to it.
                    note(c, "client finished sending");
                    c.closing = true;
                    queue(c, Chunk{Clock::now(), Act::Close, {}});
                } else {
                    lose(c, n == 0 ? "client left" : "connection lost");
                }
                return;
            }
        }
        // Tested only if the channel is still connected: the read above may have dropped it.
        if (c.connected && (revents & POLLOUT))
            flush(c, Clock::now());
    }

    void lose(Channel &c, const char *why)
    {
        note(c, why);
        // A socket is closed. The pseudo-terminal master stays open, and only its state is reset,
        // so the next program to open the device finds a fresh channel.
        if (c.socket) {
            dropClient(false);
        } else {
            c.connected = false;
            c.in.clear();
            c.out.clear();
            c.outBytes = 0;
            c.afterCr = c.overflow = false;
        }
    }

    void checkSerialPeer()
    {
#ifndef _WIN32
        // Only needed while no peer is known. Once connected, the main poll and service() notice
        // the hang-up.
        if (serial_.fd < 0 || serial_.connected)
            return;
        pollfd p = pollEntry(serial_.fd, POLLIN);
        // A zero-timeout poll. Without a hang-up, some program holds the device open.
        if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
            serial_.connected = true;
            note(serial_, "device opened by a peer");
        }
#endif
    }

    // Splits the byte stream into frames: CR ends a frame and swallows a
    // following LF; a lone LF also ends one, for hand-typed input.
    void feed(Channel &c, const char *data, size_t n)
    {
        // Example: "SP?\r\n" yields the frame "SP?" and drops the LF. "\r\r" or a blank line
        // yields nothing, since empty frames are skipped.
        for (size_t i = 0; i < n; ++i) {
            const char b = data[i];
            if (c.afterCr && b == '\n') {
                c.afterCr = false;
                continue;
            }
            // Any byte after CR clears the flag, so only an LF right after a CR is swallowed.
            c.afterCr = b == '\r';
            if (b == '\r' || b == '\n') {
                std::string frame;
                frame.swap(c.in);
                const bool whole = !c.overflow;
                c.overflow = false;
                // The ending byte is passed on only for request() to log.
                if (whole && !frame.empty()) {
                    request(c, frame + b);
                    // request() may have dropped the connection. The rest of this read must not be
                    // fed to a closed channel.
                    if (c.fd < 0 || !c.connected)
                        return;
                }
                continue;
            }
            // When the frame reaches 1024 bytes without a terminator, it is thrown away and the
            // overflow flag drops everything up to the next CR or LF.
            if (c.in.size() >= maxFrame) {
                c.overflow = true;
                c.in.clear();
            }
            if (!c.overflow)
                c.in += b;
        }
    }

    // frame carries the byte that ended it, for the log only.
    void request(Channel &c, std::string frame)
    {
        log(c, "<-", frame);
        frame.pop_back();
        // Nanoseconds since steady_clock's epoch, the same clock as the rest of the loop, so times
        // from one run can be compared.
        if (o_.stampRequests) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            std::fprintf(stderr, "request %lld %s\n", static_cast<long long>(ns),
                         printable(frame).c_str());
        }
        // Logged and stamped, but not answered, once a close is queued.
        if (c.closing)
            return;
        const auto now = Clock::now();
        // The model is brought up to date before handle(), so live values are current at the
        // moment of the request.
        model_.advance(now);
        const auto due = now + Ms(o_.delayMs);
        // Counted on both channels. Only TCP is closed; on the pseudo-terminal the request simply
        // gets no answer. Either way handle() never runs, so the request takes no effect.
        if (emptyDone_ < o_.emptyAnswer) {
            ++emptyDone_;
            if (c.socket) {
                note(c, "closing without answer (--empty-answer)");
                dropClient(false);
            }
            return;
        }
        // On the pseudo-terminal these options mean only that no answer is sent. On TCP the close
        // or reset waits for --delay like an answer would.
        if (o_.reset || o_.closeAfterRequest) {
            if (c.socket) {
                c.closing = true;
                queue(c, Chunk{due, o_.reset ? Act::Reset : Act::Close, {}});
            }
            return;
        }
        const auto answer = model_.handle(frame);
        // handle() has already run, so with --no-answer a write still takes effect.
        if (!answer || o_.noAnswer)
            return;
        send(c, *answer, due);
    }

    void queue(Channel &c, Chunk chunk)
    {
        // Answers leave in order even when a later one has a shorter delay.
        if (!c.out.empty())
            chunk.due = std::max(chunk.due, c.out.back().due);
        c.outBytes += chunk.bytes.size();
        c.out.push_back(std::move(chunk));
    }

    // False when the peer reads nothing and the bytes were dropped.
    bool send(Channel &c, std::string bytes, Clock::time_point due)
    {
        // The limit is checked on the answer before any FF FE prefix.
        if (c.outBytes + bytes.size() > maxQueued) {
            note(c, "peer does not read; answer dropped");
            return false;
        }
        if (o_.badUtf8)
            bytes.insert(0, "\xFF\xFE");
        if (o_.splitMs < 0) {
            queue(c, Chunk{due, Act::Send, bytes});
            return true;
        }
        const size_t step = static_cast<size_t>(o_.splitBytes);
        // For example, 7 bytes with --split-bytes 3 and --split 50 become 3, 3 and 1 bytes at due,
        // due+50 and due+100 ms.
        for (size_t p = 0; p < bytes.size(); p += step) {
            queue(c, Chunk{due, Act::Send, bytes.substr(p, step)});
            due = c.out.back().due + Ms(o_.splitMs);
        }
        return true;
    }

    void flush(Channel &c, Clock::time_point now)
    {
        while (c.fd >= 0 && c.connected && !c.out.empty() && c.out.front().due <= now) {
            Chunk &ch = c.out.front();
            // A close or reset ends the connection, and the chunks still behind it go with the
            // dropped channel.
            if (ch.act != Act::Send) {
                note(c,
                     ch.act == Act::Reset ? "resetting the connection" : "closing the connection");
                dropClient(ch.act == Act::Reset);
                return;
            }
#ifdef _WIN32
            const ssize_t n = ::send(SOCKET(c.fd), ch.bytes.data(), int(ch.bytes.size()), 0);
#else
            // MSG_NOSIGNAL has the same effect as main's ignored SIGPIPE, but for this one send.
            const ssize_t n = c.socket ? ::send(c.fd, ch.bytes.data(), ch.bytes.size(),
                                                MSG_NOSIGNAL | MSG_DONTWAIT)
                                       : write(c.fd, ch.bytes.data(), ch.bytes.size());
#endif
            if (n < 0) {
                if (wouldBlock())
                    return;
                lose(c, "write failed");
                return;
            }
            log(c, "->", ch.bytes.substr(0, static_cast<size_t>(n)));
            c.outBytes -= static_cast<size_t>(n);
            // After a partial write, the bytes already sent are removed and the rest waits for the
            // next POLLOUT.
            if (static_cast<size_t>(n) < ch.bytes.size()) {
                ch.bytes.erase(0, static_cast<size_t>(n));
                return;
            }
            c.out.pop_front();
        }
    }

    void sendTelegrams(Clock::time_point now)
    {
        if (o_.telegram <= 0 || now < nextTelegram_)
            return;
        // Telegrams that fell due while the loop was busy go out back to
        // back, so a short interval keeps its rate; after a long stall the
        // missed ones are skipped.
        int due = 0;
        // Counts every period that has passed and moves the schedule beyond now. If the loop was
        // busy 350 ms with a 100 ms period, three or four fall due.
        while (nextTelegram_ <= now) {
            nextTelegram_ += telegramPeriod();
            ++due;
        }
        model_.advance(now);
        // At most 1000 are sent in one round; the rest of a long stall is skipped.
        for (int i = 0; i < std::min(due, 1000); ++i) {
            if (o_.telegramCount > 0 && telegramsSent_ + telegramsDropped_ >= o_.telegramCount)
                break;
            // Numbers run over sent and dropped telegrams alike, so a listener sees a gap where
            // one was dropped. The value is taken modulo 100000, so 100000 is sent as "+00000".
            const long number = telegramsSent_ + telegramsDropped_ + 1;
            const std::string t =
                o_.telegramSequence ? "TI " + z1(number % 100000) + "\r\n" : model_.telegram();
            bool sent = false;
            bool dropped = false;
            // A telegram goes to every open channel. It counts as sent if any channel took it, and
            // as dropped only if every one refused it. With no channel open it is not counted at
            // all.
            for (Channel *c : {&client_, &serial_}) {
                if (c->fd >= 0 && c->connected && !c->closing) {
                    if (send(*c, t, now))
                        sent = true;
                    else
                        dropped = true;
                }
            }
            if (sent)
                ++telegramsSent_;
            else if (dropped)
                ++telegramsDropped_;
        }
        // The telegrams leave in the same round instead of waiting for the next POLLOUT.
        flush(client_, now);
        flush(serial_, now);
    }

    const Options &o_;
    Thermostat model_;
    int listenFd_ = -1;
    Channel client_{"tcp", true};
    Channel serial_{"serial", false};
    // Shared by every connection, so --empty-answer N covers the first N requests of the whole
    // run.
    long emptyDone_ = 0;
    Clock::time_point nextTelegram_;
    long telegramsSent_ = 0;
    long telegramsDropped_ = 0;
};

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const int rc = parseOptions(argc, argv, o);
    // -1 from --help becomes exit code 0. Any other non-zero code is a usage error and is returned
    // as it is.
    if (rc != 0)
        return rc < 0 ? 0 : rc;

#ifdef _WIN32
    if (!makeSignalPipe()) {
        std::fputs("kivro-sim: cannot set up the stop socket\n", stderr);
        return 1;
    }
#else
    // Non-blocking, so the handler's write cannot block when the pipe is full.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        std::perror("kivro-sim: pipe");
        return 1;
    }
    struct sigaction sa {
    };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART, so a signal interrupts poll() with EINTR and the loop checks stopRequested
    // straight away.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a peer that has gone then fails with EPIPE, which flush() treats as a lost link,
    // instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
#endif

    // Created after the stop mechanism is set up, so a signal from now on is caught.
    Simulator sim(o);
    if (o.tcp && !sim.openTcp())
        return 1;
    if (o.serial && !sim.openSerial())
        return 1;
    // Both readiness lines have been printed by now; run() flushes them before it starts polling.
    return sim.run();
}
