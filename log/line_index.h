#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <cstring>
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
    // Just after that CR.
    qint64 cr_next() const { return crNext; }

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
    // Bytes the last character still needs.
    int pending() const { return need; }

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
    // Numbers below 0x80, one byte each, within the group asked for.
    void put_bytes(const std::uint8_t *values, qsizetype count)
    {
        std::memcpy(chunks.back().get() + used, values, std::size_t(count));
        used += count;
    }
    // Reads the number at *position and moves past it.
    quint64 get(quint64 *position) const;
    std::size_t memory() const { return chunks.size() * std::size_t(chunkBytes); }

private:
    void put_long(quint64 value);

    std::vector<std::unique_ptr<std::uint8_t[]>> chunks;
    qint64 used = chunkBytes;
};

// A piece of a text checked and scanned apart from the pieces before it, so
// that several pieces can be scanned at once; LineIndex::commit_piece joins
// them in order. What a piece cannot tell alone is kept for the join: a CR
// at its end (a lone CR unless the next piece starts with LF) and a
// character cut by its end (its last bytes are the next piece's first).
struct PieceScan {
    // A character takes at most this many bytes after its first.
    static constexpr int overlap = 3;

    // Checks and scans `size` (at least overlap + 1) bytes that start at
    // `base` of the text; `data` holds `following` more bytes after them,
    // overlap of them unless the text ends sooner.
    void scan(const char *data, qsizetype size, qsizetype following, qint64 base);

    qint64 start = 0;
    qint64 end = 0;
    // The breaks before its end; a CR at its end waits in the scanner.
    std::vector<LineBreak> breaks;
    BreakScanner scanner;
    char first = 0;
    // Valid UTF-8 as far as the piece alone can tell.
    bool utf8 = true;
    // Continuation bytes at its start (they end the character that the
    // piece before ends with), and bytes of the next piece that its own
    // last character takes: the two must agree where pieces meet.
    int lead = 0;
    int carried = 0;

    // The lines after the first break, as the index keeps them (their
    // starts are in the piece, so the scanning thread can write them):
    // when each takes one byte, the join copies them a block at a time.
    std::vector<std::uint8_t> values;
    bool oneByteValues = false;
    qint64 longestAfterFirst = 0;
    qint64 lastLfAfterFirst = -1;

private:
    void encode();
};

// The compact index of a log's line breaks: per block of lines one absolute
// offset, the number of LF breaks before it and where its lines are stored;
// per line its length (with its break) and whether it ends in a lone CR, in
// one or two bytes. Lines are numbered from 0 in the order of the text.
class LineIndex
{
public:
    // Fewer blocks keep the index small; a read of many lines in a row
    // walks them with a cursor, so only a first line pays for the block.
    static constexpr qint64 linesPerBlock = 256;

    // Takes the next bytes of the text.
    void scan(const char *data, qsizetype size);
    // Takes the next piece scanned apart, which starts at size().
    void commit_piece(const PieceScan &piece);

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

    // Lines in a row from line `i`; next() no further than breaks().
    class Cursor
    {
    public:
        Span next();

    private:
        friend class LineIndex;
        const LineIndex *index = nullptr;
        qint64 line = 0;
        qint64 start = 0;
        quint64 position = 0;
    };
    Cursor cursor(qint64 i) const;
    // LF breaks in a row from LF break `k`: the offset just after each;
    // next() no further than lf_breaks().
    class LfCursor
    {
    public:
        qint64 next();

    private:
        friend class LineIndex;
        Cursor lines;
    };
    LfCursor lf_cursor(qint64 k) const;
    // The line that holds the byte at `offset` (< last_end()).
    qint64 line_at(qint64 offset) const;
    // The longest line so far in bytes, without its break.
    qint64 longest() const;

    std::size_t memory() const;

private:
    void add(qint64 next, bool loneCr);
    // Where line `i`'s block starts, and its lines before `i` passed.
    Cursor cursor_in_block(std::size_t block, qint64 i) const;

    struct Block {
        qint64 start;
        qint64 lfBefore;
        quint64 position;
    };
    // The blocks in pieces of a fixed size: a growing log never holds
    // twice what it needs, as a vector that doubles would.
    class Blocks
    {
    public:
        static constexpr std::size_t perChunk = 2048;
        void push_back(const Block &b);
        const Block &operator[](std::size_t i) const { return chunks[i / perChunk][i % perChunk]; }
        std::size_t size() const { return count; }
        // The last block whose `field` is at most `value` (0 when none is).
        std::size_t last_at_most(qint64 value, qint64 Block::*field) const;
        std::size_t memory() const;

    private:
        std::vector<std::unique_ptr<Block[]>> chunks;
        std::size_t count = 0;
    };

    BreakScanner scanner;
    std::vector<LineBreak> scratch;
    VarintStore store;
    Blocks blocks;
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
