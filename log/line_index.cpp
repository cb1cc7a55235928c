#include "log/line_index.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// --- breaks ------------------------------------------------------------------

void BreakScanner::scan(const char *data, qsizetype size, qint64 base, std::vector<LineBreak> &out)
{
    if (size <= 0)
        return;
    // A CR at the end of the last piece: with an LF here the LF ends the
    // line as usual; otherwise it was a lone CR.
    if (pendingCr) {
        pendingCr = false;
        if (data[0] != '\n')
            out.push_back({crNext, true});
    }
    // Every LF ends a line, after a CR or not; a CR ends one only when no
    // LF follows it. The CR of a CR LF pair is no event at all.
    const auto lone_cr = [&](qsizetype at) {
        if (at + 1 < size) {
            if (data[at + 1] != '\n')
                out.push_back({base + at + 1, true});
        } else {
            pendingCr = true;
            crNext = base + at + 1;
        }
    };
    qsizetype at = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: most hold no line end, most others one LF.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; at + 16 <= size; at += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        unsigned lfs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        const unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        // CRs not followed by LF within these bytes; the last one looks
        // at the next byte.
        unsigned lone = crs & ~(lfs >> 1) & 0x7FFF;
        if (lone == 0 && (crs & 0x8000) == 0) {
            while (lfs != 0) {
                out.push_back({base + at + __builtin_ctz(lfs) + 1, false});
                lfs &= lfs - 1;
            }
            continue;
        }
        unsigned events = lfs | lone | (crs & 0x8000);
        while (events != 0) {
            const int bit = __builtin_ctz(events);
            events &= events - 1;
            if (lfs & (1u << bit))
                out.push_back({base + at + bit + 1, false});
            else
                lone_cr(at + bit);
        }
    }
#endif
    for (; at < size; ++at) {
        if (data[at] == '\n')
            out.push_back({base + at + 1, false});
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
            // Plain ASCII sixteen or eight bytes at a time.
#if defined(__SSE2__)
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

void LineIndex::add(qint64 next, bool loneCr)
{
    if (lineCount % linesPerBlock == 0) {
        // A block's lines stay in one piece of the store.
        store.reserve_group(linesPerBlock * 10);
        blockStart.push_back(lastEnd);
        blockLfBefore.push_back(lfCount);
        blockPosition.push_back(store.position());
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

void LineIndex::commit(const std::vector<LineBreak> &found, qint64 scannedTo,
                       const BreakScanner &state)
{
    for (const LineBreak &b : found)
        add(b.next, b.loneCr);
    scanned = scannedTo;
    scanner = state;
}

LineIndex::Span LineIndex::line(qint64 i) const
{
    const auto block = std::size_t(i / linesPerBlock);
    quint64 position = blockPosition[block];
    qint64 start = blockStart[block];
    for (qint64 k = i - qint64(block) * linesPerBlock; k > 0; --k)
        start += line_length(store.get(&position));
    const quint64 value = store.get(&position);
    return {start, start + line_length(value), (value & 1) != 0};
}

qint64 LineIndex::lf_end(qint64 k) const
{
    // The block where the LF breaks before it pass k.
    const auto it = std::upper_bound(blockLfBefore.begin(), blockLfBefore.end(), k);
    const auto block = std::size_t(it - blockLfBefore.begin() - 1);
    quint64 position = blockPosition[block];
    qint64 end = blockStart[block];
    qint64 seen = blockLfBefore[block];
    for (;;) {
        const quint64 value = store.get(&position);
        end += line_length(value);
        if ((value & 1) == 0 && seen++ == k)
            return end;
    }
}

qint64 LineIndex::line_at(qint64 offset) const
{
    const auto it = std::upper_bound(blockStart.begin(), blockStart.end(), offset);
    const auto block = std::size_t(std::max<qint64>(0, it - blockStart.begin() - 1));
    quint64 position = blockPosition[block];
    qint64 end = blockStart[block];
    qint64 i = qint64(block) * linesPerBlock;
    for (; i < lineCount; ++i) {
        end += line_length(store.get(&position));
        if (end > offset)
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
    return store.memory() + blockStart.capacity() * sizeof(qint64) * 2 +
           blockPosition.capacity() * sizeof(quint64) + scratch.capacity() * sizeof(LineBreak);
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
