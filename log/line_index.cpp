#include "log/line_index.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// --- breaks ------------------------------------------------------------------

namespace
{

// A break written field by field where it is kept: built aside and copied
// whole, its two fields are stored narrow and read back wide, which stalls
// the copy on every line.
inline void put(std::vector<LineBreak> &out, qint64 next, bool loneCr)
{
    LineBreak &b = out.emplace_back();
    b.next = next;
    b.loneCr = loneCr;
}

} // namespace

void BreakScanner::scan(const char *data, qsizetype size, qint64 base, std::vector<LineBreak> &out)
{
    if (size <= 0)
        return;
    // A CR at the end of the last piece: with an LF here the LF ends the
    // line as usual; otherwise it was a lone CR.
    if (pendingCr) {
        pendingCr = false;
        if (data[0] != '\n')
            put(out, crNext, true);
    }
    // Every LF ends a line, after a CR or not; a CR ends one only when no
    // LF follows it. The CR of a CR LF pair is no event at all.
    const auto lone_cr = [&](qsizetype at) {
        if (at + 1 < size) {
            if (data[at + 1] != '\n')
                put(out, base + at + 1, true);
        } else {
            pendingCr = true;
            crNext = base + at + 1;
        }
    };
    qsizetype at = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // Sixty-four bytes at a time: most hold a line end or two, an LF each
    // or a CR LF pair.
    const auto masks = [&](qsizetype from, quint64 *lfs, quint64 *crs) {
        quint64 l = 0;
        quint64 c = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + from + 16 * k));
            l |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))) << (16 * k);
            c |= quint64(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))) << (16 * k);
        }
        *lfs = l;
        *crs = c;
    };
    for (; at + 64 <= size; at += 64) {
        quint64 lfs = 0;
        quint64 crs = 0;
        masks(at, &lfs, &crs);
        // CRs not followed by LF within these bytes; the last one looks
        // at the next byte.
        const quint64 lone = crs & ~(lfs >> 1) & ~(quint64(1) << 63);
        if ((lone | (crs >> 63)) == 0) {
            while (lfs != 0) {
                put(out, base + at + __builtin_ctzll(lfs) + 1, false);
                lfs &= lfs - 1;
            }
            continue;
        }
        quint64 events = lfs | lone | (crs & (quint64(1) << 63));
        while (events != 0) {
            const int bit = __builtin_ctzll(events);
            events &= events - 1;
            if (lfs & (quint64(1) << bit))
                put(out, base + at + bit + 1, false);
            else
                lone_cr(at + bit);
        }
    }
    // Sixteen bytes at a time: most hold no line end, most others one LF.
    for (; at + 16 <= size; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        unsigned lfs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        const unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        // CRs not followed by LF within these bytes; the last one looks
        // at the next byte.
        unsigned lone = crs & ~(lfs >> 1) & 0x7FFF;
        if (lone == 0 && (crs & 0x8000) == 0) {
            while (lfs != 0) {
                put(out, base + at + __builtin_ctz(lfs) + 1, false);
                lfs &= lfs - 1;
            }
            continue;
        }
        unsigned events = lfs | lone | (crs & 0x8000);
        while (events != 0) {
            const int bit = __builtin_ctz(events);
            events &= events - 1;
            if (lfs & (1u << bit))
                put(out, base + at + bit + 1, false);
            else
                lone_cr(at + bit);
        }
    }
#endif
    for (; at < size; ++at) {
        if (data[at] == '\n')
            put(out, base + at + 1, false);
        else if (data[at] == '\r')
            lone_cr(at);
    }
}

// --- UTF-8 -------------------------------------------------------------------

bool Utf8Check::feed(const char *data, qsizetype size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    qsizetype i = 0;
    while (i < size) {
        if (need == 0) {
            // Plain ASCII sixty-four, sixteen or eight bytes at a time.
#if defined(__SSE2__)
            while (i + 64 <= size) {
                const auto *at = reinterpret_cast<const __m128i *>(bytes + i);
                const __m128i any =
                    _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                 _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3)));
                if (_mm_movemask_epi8(any) != 0)
                    break;
                i += 64;
            }
            while (i + 16 <= size && _mm_movemask_epi8(_mm_loadu_si128(
                                         reinterpret_cast<const __m128i *>(bytes + i))) == 0)
                i += 16;
#endif
            while (i + 8 <= size) {
                quint64 word;
                std::memcpy(&word, bytes + i, 8);
                if (word & 0x8080808080808080ULL)
                    break;
                i += 8;
            }
            if (i >= size)
                break;
            const unsigned char c = bytes[i++];
            if (c < 0x80)
                continue;
            low = 0x80;
            high = 0xBF;
            if (c >= 0xC2 && c <= 0xDF) {
                need = 1;
            } else if (c >= 0xE0 && c <= 0xEF) {
                need = 2;
                if (c == 0xE0)
                    low = 0xA0; // no overlong form
                afterEd = c == 0xED;
            } else if (c >= 0xF0 && c <= 0xF4) {
                need = 3;
                if (c == 0xF0)
                    low = 0x90;
                else if (c == 0xF4)
                    high = 0x8F; // nothing beyond U+10FFFF
            } else {
                return false;
            }
            continue;
        }
        const unsigned char c = bytes[i++];
        if (c < low || c > high)
            return false;
        low = 0x80;
        high = 0xBF;
        if (afterEd) {
            // No surrogate but the log's escapes: ED 80-9F is text, ED B2
            // and ED B3 an escaped byte, ED B0 8A the mark.
            afterEd = false;
            if (c == 0xB0)
                low = high = 0x8A;
            else if (c >= 0xA0 && c != 0xB2 && c != 0xB3)
                return false;
        }
        --need;
    }
    return true;
}

// --- pieces ------------------------------------------------------------------

void PieceScan::scan(const char *data, qsizetype size, qsizetype following, qint64 base)
{
    start = base;
    end = base + size;
    first = data[0];
    breaks.clear();
    scanner = BreakScanner();
    scanner.scan(data, size, base, breaks);

    // Past the text's start, the continuation bytes that open the piece
    // belong to the piece before; more than a character can take are an
    // error, which the check finds as a byte no character starts with.
    lead = 0;
    if (base > 0) {
        while (lead < overlap && lead < size &&
               (static_cast<unsigned char>(data[lead]) & 0xC0) == 0x80)
            ++lead;
    }
    Utf8Check check;
    utf8 = check.feed(data + lead, size - lead);
    // A character cut by the end takes its last bytes from what follows.
    carried = 0;
    while (utf8 && check.pending() > 0 && carried < following) {
        utf8 = check.feed(data + size + carried, 1);
        ++carried;
    }
    if (check.pending() > 0)
        utf8 = false; // the text ends within it
    encode();
}

// --- numbers -----------------------------------------------------------------

quint64 VarintStore::position() const
{
    return quint64(chunks.size() - 1) * quint64(chunkBytes) + quint64(used);
}

void VarintStore::reserve_group(qsizetype bytes)
{
    if (used + bytes <= chunkBytes)
        return;
    chunks.push_back(std::make_unique<std::uint8_t[]>(std::size_t(chunkBytes)));
    used = 0;
}

void VarintStore::put_long(quint64 value)
{
    if (used + 10 > chunkBytes)
        reserve_group(10);
    std::uint8_t *out = chunks.back().get() + used;
    while (value >= 0x80) {
        *out++ = std::uint8_t(value | 0x80);
        value >>= 7;
    }
    *out++ = std::uint8_t(value);
    used = out - chunks.back().get();
}

quint64 VarintStore::get(quint64 *position) const
{
    const std::uint8_t *in = chunks[std::size_t(*position / quint64(chunkBytes))].get() +
                             *position % quint64(chunkBytes);
    const std::uint8_t *start = in;
    quint64 value = 0;
    int shift = 0;
    for (;;) {
        const std::uint8_t byte = *in++;
        value |= quint64(byte & 0x7F) << shift;
        if (byte < 0x80)
            break;
        shift += 7;
    }
    *position += quint64(in - start);
    return value;
}

// --- the index -----------------------------------------------------------------

namespace
{

// Most lines of a log are 16 to 79 bytes long, in the saved-log format (30
// to 45) as with the journal's clock fields (60 to 76): kept as their
// distance from this length, zigzagged, and with the lone-CR flag, they take
// one byte of the store.
constexpr qint64 usualLength = 48;

quint64 line_value(qint64 length, bool loneCr)
{
    const qint64 d = length - usualLength;
    const quint64 zigzag = d >= 0 ? quint64(d) << 1 : (quint64(-d) << 1) - 1;
    return (zigzag << 1) | (loneCr ? 1 : 0);
}

qint64 line_length(quint64 value)
{
    const quint64 zigzag = value >> 1;
    return usualLength + ((zigzag & 1) != 0 ? -qint64((zigzag + 1) >> 1) : qint64(zigzag >> 1));
}

} // namespace

void PieceScan::encode()
{
    const std::size_t n = breaks.size();
    values.resize(n > 0 ? n - 1 : 0);
    oneByteValues = true;
    longestAfterFirst = 0;
    lastLfAfterFirst = -1;
    for (std::size_t k = 1; k < n; ++k) {
        const qint64 length = breaks[k].next - breaks[k - 1].next;
        const quint64 value = line_value(length, breaks[k].loneCr);
        if (value >= 0x80) {
            oneByteValues = false;
            return;
        }
        values[k - 1] = std::uint8_t(value);
        longestAfterFirst = std::max(longestAfterFirst, length - 1);
        if (!breaks[k].loneCr)
            lastLfAfterFirst = breaks[k].next;
    }
}

void LineIndex::Blocks::push_back(const Block &b)
{
    if (count % perChunk == 0)
        chunks.push_back(std::make_unique<Block[]>(perChunk));
    chunks.back()[count % perChunk] = b;
    ++count;
}

std::size_t LineIndex::Blocks::last_at_most(qint64 value, qint64 Block::*field) const
{
    std::size_t low = 0;
    std::size_t high = count;
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if ((*this)[middle].*field <= value)
            low = middle;
        else
            high = middle;
    }
    return low;
}

std::size_t LineIndex::Blocks::memory() const
{
    return chunks.size() * perChunk * sizeof(Block) +
           chunks.capacity() * sizeof(std::unique_ptr<Block[]>);
}

void LineIndex::add(qint64 next, bool loneCr)
{
    if (lineCount % linesPerBlock == 0) {
        // A block's lines stay in one piece of the store.
        store.reserve_group(linesPerBlock * 10);
        blocks.push_back({lastEnd, lfCount, store.position()});
    }
    const qint64 length = next - lastEnd;
    store.put(line_value(length, loneCr));
    longestLine = std::max(longestLine, length - 1);
    lastEnd = next;
    ++lineCount;
    if (!loneCr) {
        ++lfCount;
        lastLfEnd = next;
    }
}

void LineIndex::scan(const char *data, qsizetype size)
{
    scratch.clear();
    scanner.scan(data, size, scanned, scratch);
    for (const LineBreak &b : scratch)
        add(b.next, b.loneCr);
    scanned += size;
}

void LineIndex::commit_piece(const PieceScan &piece)
{
    // A CR that ended the text so far is a lone CR unless this piece
    // starts with its LF (which the piece found as a break of its own).
    if (scanner.cr_pending() && piece.first != '\n')
        add(scanner.cr_next(), true);
    const std::vector<LineBreak> &found = piece.breaks;
    if (!piece.oneByteValues) {
        for (const LineBreak &b : found)
            add(b.next, b.loneCr);
    } else if (!found.empty()) {
        // The first line starts before the piece; the others as written.
        add(found[0].next, found[0].loneCr);
        std::size_t k = 1;
        while (k < found.size()) {
            if (lineCount % linesPerBlock == 0) {
                store.reserve_group(linesPerBlock * 10);
                blocks.push_back({lastEnd, lfCount, store.position()});
            }
            const auto run = std::size_t(std::min<qint64>(
                qint64(found.size() - k), linesPerBlock - lineCount % linesPerBlock));
            const std::uint8_t *values = piece.values.data() + (k - 1);
            store.put_bytes(values, qsizetype(run));
            qint64 loneCrs = 0;
            for (std::size_t i = 0; i < run; ++i)
                loneCrs += values[i] & 1;
            lineCount += qint64(run);
            lfCount += qint64(run) - loneCrs;
            k += run;
            lastEnd = found[k - 1].next;
        }
        longestLine = std::max(longestLine, piece.longestAfterFirst);
        if (piece.lastLfAfterFirst >= 0)
            lastLfEnd = piece.lastLfAfterFirst;
    }
    scanned = piece.end;
    scanner = piece.scanner;
}

LineIndex::Cursor LineIndex::cursor_in_block(std::size_t block, qint64 i) const
{
    Cursor c;
    c.index = this;
    c.line = qint64(block) * linesPerBlock;
    c.start = blocks[block].start;
    c.position = blocks[block].position;
    for (; c.line < i; ++c.line)
        c.start += line_length(store.get(&c.position));
    return c;
}

LineIndex::Cursor LineIndex::cursor(qint64 i) const
{
    return cursor_in_block(std::size_t(i / linesPerBlock), i);
}

LineIndex::Span LineIndex::Cursor::next()
{
    // Each block's lines follow on in the store but for the room a block
    // keeps in one piece of it: a new block says where its lines are.
    if (line % linesPerBlock == 0)
        position = index->blocks[std::size_t(line / linesPerBlock)].position;
    const quint64 value = index->store.get(&position);
    const Span span{start, start + line_length(value), (value & 1) != 0};
    start = span.next;
    ++line;
    return span;
}

LineIndex::Span LineIndex::line(qint64 i) const
{
    return cursor(i).next();
}

LineIndex::LfCursor LineIndex::lf_cursor(qint64 k) const
{
    // The block where the LF breaks before it pass k, and in it the lines
    // up to that break.
    const std::size_t block = blocks.last_at_most(k, &Block::lfBefore);
    LfCursor c;
    c.lines = cursor_in_block(block, qint64(block) * linesPerBlock);
    qint64 seen = blocks[block].lfBefore;
    for (;;) {
        Cursor at = c.lines;
        const Span span = c.lines.next();
        if (!span.loneCr && seen++ == k) {
            c.lines = at;
            return c;
        }
    }
}

qint64 LineIndex::LfCursor::next()
{
    for (;;) {
        const Span span = lines.next();
        if (!span.loneCr)
            return span.next;
    }
}

qint64 LineIndex::lf_end(qint64 k) const
{
    return lf_cursor(k).next();
}

qint64 LineIndex::line_at(qint64 offset) const
{
    if (blocks.size() == 0)
        return 0;
    const std::size_t block = blocks.last_at_most(offset, &Block::start);
    Cursor c = cursor_in_block(block, qint64(block) * linesPerBlock);
    qint64 i = c.line;
    for (; i < lineCount; ++i) {
        if (c.next().next > offset)
            return i;
    }
    return i;
}

qint64 LineIndex::longest() const
{
    return std::max(longestLine, scanned - lastEnd);
}

std::size_t LineIndex::memory() const
{
    return store.memory() + blocks.memory() + scratch.capacity() * sizeof(LineBreak);
}

// --- response times ----------------------------------------------------------

QString time_field_from_thousandths(qint64 thousandths)
{
    const bool negative = thousandths < 0;
    const quint64 magnitude = negative ? quint64(0) - quint64(thousandths) : quint64(thousandths);
    char buffer[32];
    char *out = buffer + sizeof buffer;
    quint64 rest = magnitude;
    for (int digit = 0; digit < 3; ++digit) {
        *--out = char('0' + rest % 10);
        rest /= 10;
    }
    *--out = '.';
    do {
        *--out = char('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative)
        *--out = '-';
    QString field = QString::fromLatin1(out, buffer + sizeof buffer - out);
    if (field.size() < 10)
        field += QString(10 - field.size(), QLatin1Char(' '));
    return field;
}

namespace
{

// The whole thousandths a field writes, when it writes a plain number.
bool thousandths_of(const QString &field, qint64 *out)
{
    const QString number = field.trimmed();
    const qsizetype point = number.indexOf(QLatin1Char('.'));
    if (point < 0 || number.size() - point != 4 || number.size() > 19)
        return false;
    bool ok = false;
    const qint64 value = QString(number).remove(point, 1).toLongLong(&ok);
    *out = value;
    return ok;
}

} // namespace

void StampList::add(qint64 offset, const QString &field)
{
    if (count % perBlock == 0) {
        store.reserve_group(perBlock * 20);
        blockFirst.push_back(offset);
        blockPosition.push_back(store.position());
        lastOffset = offset;
    }
    qint64 thousandths = 0;
    const bool plain =
        thousandths_of(field, &thousandths) && time_field_from_thousandths(thousandths) == field;
    store.put(quint64(offset - lastOffset));
    if (plain) {
        // Zigzag, so that small negative numbers stay small; the low bit
        // says the field is plain.
        const quint64 zigzag = (quint64(thousandths) << 1) ^ quint64(thousandths >> 63);
        store.put(zigzag << 1);
    } else {
        store.put(1);
        odd.emplace(offset, field);
    }
    lastOffset = offset;
    ++count;
}

std::vector<StampList::Stamp> StampList::within(qint64 from, qint64 to) const
{
    std::vector<Stamp> out;
    if (count == 0 || from >= to)
        return out;
    const auto it = std::upper_bound(blockFirst.begin(), blockFirst.end(), from);
    auto block = std::size_t(std::max<qint64>(0, it - blockFirst.begin() - 1));
    for (; block < blockFirst.size(); ++block) {
        if (blockFirst[block] >= to)
            break;
        quint64 position = blockPosition[block];
        qint64 offset = blockFirst[block];
        const qint64 inBlock = std::min(perBlock, count - qint64(block) * perBlock);
        for (qint64 k = 0; k < inBlock; ++k) {
            offset += qint64(store.get(&position));
            const quint64 value = store.get(&position);
            if (offset >= to)
                return out;
            if (offset < from)
                continue;
            if (value & 1) {
                out.push_back({offset, odd.at(offset)});
            } else {
                const quint64 zigzag = value >> 1;
                const auto thousandths = qint64((zigzag >> 1) ^ (~(zigzag & 1) + 1));
                out.push_back({offset, time_field_from_thousandths(thousandths)});
            }
        }
    }
    return out;
}

std::size_t StampList::memory() const
{
    return store.memory() + blockFirst.capacity() * sizeof(qint64) +
           blockPosition.capacity() * sizeof(quint64);
}
