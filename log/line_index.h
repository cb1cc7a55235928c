#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// Where the lines of a log end, found in its UTF-8 bytes without decoding
// them: a line of the view ends at LF, at CR LF or at a lone CR; a line of
// the raw view ends at LF only.

// One line break: the offset just after it, and whether it is a lone CR
// (otherwise it ends in LF, alone or after a CR).
struct LineBreak {
    qint64 next;
    bool loneCr;
};

// Finds the breaks in bytes that arrive in pieces. A CR at the end of a
// piece waits for the next byte to tell a lone CR from CR LF.
class BreakScanner
{
public:
    // Scans `size` bytes that start at offset `base` of the text; appends
    // the breaks found, in order.
    void scan(const char *data, qsizetype size, qint64 base, std::vector<LineBreak> &out);
    bool cr_pending() const { return pendingCr; }

private:
    bool pendingCr = false;
    qint64 crNext = 0;
};

// Checks UTF-8 that arrives in pieces, strictly (no overlong forms,
// nothing beyond U+10FFFF, no surrogates but the log's own escapes of bytes
// that are not UTF-8 and its mark of a line end it added: byte_text.h).
class Utf8Check
{
public:
    bool feed(const char *data, qsizetype size);
    // The end: false when a character was cut off.
    bool finish() const { return need == 0; }

private:
    int need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // After ED: which of the escapes' second bytes came.
    bool afterEd = false;
};

// Small unsigned numbers written in 7-bit groups, kept in pieces of a
// fixed size so the store never moves what it holds when it grows.
class VarintStore
{
public:
    static constexpr qint64 chunkBytes = qint64(256) << 10;
    // Where the next number goes; a group of numbers that must stay in one
    // piece asks for room first.
    quint64 position() const;
    void reserve_group(qsizetype bytes);
    void put(quint64 value)
    {
        if (value < 0x80 && used < chunkBytes) {
            chunks.back()[std::size_t(used++)] = std::uint8_t(value);
            return;
        }
        put_long(value);
    }
    // Reads the number at *position and moves past it.
    quint64 get(quint64 *position) const;
    std::size_t memory() const { return chunks.size() * std::size_t(chunkBytes); }

private:
    void put_long(quint64 value);

    std::vector<std::unique_ptr<std::uint8_t[]>> chunks;
    qint64 used = chunkBytes;
};

// The compact index of a log's line breaks: per block of lines one absolute
// offset, the number of LF breaks before it and where its lines are stored;
// per line its length (with its break) and whether it ends in a lone CR, in
// one or two bytes. Lines are numbered from 0 in the order of the text.
class LineIndex
{
public:
    static constexpr qint64 linesPerBlock = 128;

    // Takes the next bytes of the text.
    void scan(const char *data, qsizetype size);
    // Takes breaks found elsewhere (a file read apart), up to `scannedTo`,
    // with the scanner that found them, which goes on from here.
    void commit(const std::vector<LineBreak> &breaks, qint64 scannedTo,
                const BreakScanner &scanner);

    // Bytes taken so far.
    qint64 size() const { return scanned; }
    // Breaks so far (a CR at the very end is not counted yet).
    qint64 breaks() const { return lineCount; }
    bool cr_pending() const { return scanner.cr_pending(); }
    // LF breaks so far, and where the text after the last one starts.
    qint64 lf_breaks() const { return lfCount; }
    qint64 last_lf_end() const { return lastLfEnd; }
    // Where the text after the last break starts.
    qint64 last_end() const { return lastEnd; }

    struct Span {
        qint64 start;
        qint64 next; // just after the break
        bool loneCr;
    };
    // Line `i` < breaks().
    Span line(qint64 i) const;
    // The offset just after LF break `k` < lf_breaks().
    qint64 lf_end(qint64 k) const;
    // The line that holds the byte at `offset` (< last_end()).
    qint64 line_at(qint64 offset) const;
    // The longest line so far in bytes, without its break.
    qint64 longest() const;

    std::size_t memory() const;

private:
    void add(qint64 next, bool loneCr);

    BreakScanner scanner;
    std::vector<LineBreak> scratch;
    VarintStore store;
    std::vector<qint64> blockStart;
    std::vector<qint64> blockLfBefore;
    std::vector<quint64> blockPosition;
    qint64 scanned = 0;
    qint64 lineCount = 0;
    qint64 lfCount = 0;
    qint64 lastEnd = 0;
    qint64 lastLfEnd = 0;
    qint64 longestLine = 0;
};

// The response times of answers in the relative log: where the answer's
// time field starts in the text, and the field that the relative log shows
// there. Most take two or three bytes each.
class StampList
{
public:
    static constexpr qint64 perBlock = 64;

    // Offsets only grow.
    void add(qint64 offset, const QString &field);
    bool empty() const { return count == 0; }
    qint64 size() const { return count; }

    struct Stamp {
        qint64 offset;
        QString field;
    };
    // The stamps with offsets in [from, to), in order.
    std::vector<Stamp> within(qint64 from, qint64 to) const;
    std::size_t memory() const;

private:
    VarintStore store;
    std::vector<qint64> blockFirst;
    std::vector<quint64> blockPosition;
    // Fields that thousandths cannot write back exactly ("-0.000").
    std::map<qint64, QString> odd;
    qint64 count = 0;
    qint64 lastOffset = 0;
};

// The text of a time field written from whole thousandths of a second, as
// format_time_field writes them.
QString time_field_from_thousandths(qint64 thousandths);
