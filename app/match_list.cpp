/*
 * Keeps search-match positions packed into bytes, with a small index of blocks so that lookups
 * need not decode from the start. append encodes each match as three variable-length numbers (line
 * distance, column, length), and every 32nd match opens a block recording its position and byte
 * offset. Readers start at a block and decode forward. Lookups binary-search the blocks and then
 * scan at most one block. Matches must be appended in position order for the searches to hold.
 */
#include "app/match_list.h"

#include <algorithm>
#include <limits>

namespace
{
// Strict order on (line, column); a match exactly at the asked position is neither after nor
// before it.
bool before(qsizetype line, qsizetype column, qsizetype otherLine, qsizetype otherColumn)
{
    return line < otherLine || (line == otherLine && column < otherColumn);
}

// Reads one value written by put, lowest 7 bits first, and moves `in` past it; a byte below 0x80
// ends the value.
quint64 get(const std::uint8_t *&in)
{
    quint64 value = 0;
    int shift = 0;
    for (;;) {
        const std::uint8_t byte = *in++;
        value |= quint64(byte & 0x7F) << shift;
        if (byte < 0x80)
            return value;
        shift += 7;
    }
}
} // namespace

// The line is stored as a distance, so the reader keeps the running sum, starting from the block's
// line.
MatchList::Match MatchList::Reader::next()
{
    Match m;
    line += qsizetype(get(at));
    m.line = line;
    m.column = qsizetype(get(at));
    m.length = qsizetype(get(at));
    return m;
}

MatchList::Reader MatchList::reader(std::size_t block) const
{
    return {bytes.data() + blocks[block].offset, blocks[block].line};
}

// Example: 300 goes out as 0xAC then 0x02; a value below 128 takes one byte.
void MatchList::put(quint64 value)
{
    while (value >= 0x80) {
        bytes.push_back(std::uint8_t(value | 0x80));
        value >>= 7;
    }
    bytes.push_back(std::uint8_t(value));
}

void MatchList::append(const Match &m)
{
    // Resetting lastLine makes a block's first match have distance 0, so a block decodes without
    // the blocks before it.
    if (count % perBlock == 0) {
        blocks.push_back({m.line, m.column, bytes.size()});
        lastLine = m.line;
    }
    put(quint64(m.line - lastLine));
    put(quint64(m.column));
    put(quint64(m.length));
    lastLine = m.line;
    ++count;
}

MatchList::Match MatchList::at(qsizetype index) const
{
    // At most 32 decodes: from the start of its block to the index.
    Reader r = reader(std::size_t(index / perBlock));
    Match m = r.next();
    for (qsizetype k = index % perBlock; k > 0; --k)
        m = r.next();
    return m;
}

qsizetype MatchList::first_after(qsizetype line, qsizetype column) const
{
    // The first block that starts after the position; the answer is in the
    // block before it, or is its first match.
    const auto it = std::upper_bound(blocks.begin(), blocks.end(), std::make_pair(line, column),
                                     [](const std::pair<qsizetype, qsizetype> &p, const Block &b) {
                                         return before(p.first, p.second, b.line, b.column);
                                     });
    const auto block = std::size_t(it - blocks.begin());
    // No block starts at or before the position, so every match lies after it.
    if (block == 0)
        return 0;
    const qsizetype first = qsizetype(block - 1) * perBlock;
    const qsizetype end = std::min(count, first + perBlock);
    Reader r = reader(block - 1);
    for (qsizetype i = first; i < end; ++i) {
        const Match m = r.next();
        if (before(line, column, m.line, m.column))
            return i;
    }
    // No match in that block is after the position, so the answer is the next block's first match,
    // or count.
    return end;
}

qsizetype MatchList::last_before(qsizetype line, qsizetype column) const
{
    // The first block that does not start before the position; the answer
    // is in the block before it.
    const auto it = std::lower_bound(blocks.begin(), blocks.end(), std::make_pair(line, column),
                                     [](const Block &b, const std::pair<qsizetype, qsizetype> &p) {
                                         return before(b.line, b.column, p.first, p.second);
                                     });
    const auto block = std::size_t(it - blocks.begin());
    // Every block starts at or after the position, so no match lies before it.
    if (block == 0)
        return -1;
    const qsizetype first = qsizetype(block - 1) * perBlock;
    const qsizetype end = std::min(count, first + perBlock);
    Reader r = reader(block - 1);
    qsizetype found = -1;
    for (qsizetype i = first; i < end; ++i) {
        const Match m = r.next();
        if (!before(m.line, m.column, line, column))
            break;
        found = i;
    }
    return found;
}

void MatchList::drop_from_line(qsizetype line)
{
    // The first match after the end of line - 1 is the first match on `line` or later.
    const qsizetype keep = first_after(line - 1, std::numeric_limits<qsizetype>::max());
    if (keep >= count)
        return;
    const auto block = std::size_t(keep / perBlock);
    Reader r = reader(block);
    for (qsizetype k = keep % perBlock; k > 0; --k)
        r.next();
    bytes.resize(std::size_t(r.at - bytes.data()));
    // A block stays only if it still holds kept matches; with count 40 and keep 35, two blocks
    // stay and the bytes end where match 35 began.
    blocks.resize(block + (keep % perBlock != 0 ? 1 : 0));
    count = keep;
    // The next append measures its distance from lastLine, so it must be the last kept match's
    // line.
    if (count > 0)
        lastLine = at(count - 1).line;
}

void MatchList::clear()
{
    // Swapping with empty vectors gives their capacity back, which memory() counts; clear() would
    // keep it.
    std::vector<Block>().swap(blocks);
    std::vector<std::uint8_t>().swap(bytes);
    count = 0;
    lastLine = 0;
}

std::size_t MatchList::memory() const
{
    return blocks.capacity() * sizeof(Block) + bytes.capacity();
}
