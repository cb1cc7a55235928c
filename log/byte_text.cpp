#include "log/byte_text.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bytetext
{

namespace
{

// The length of the valid UTF-8 sequence that starts at `p` (1 to 4), or 0
// when the byte there starts none.
int sequence(const unsigned char *p, qsizetype left)
{
    const unsigned char c = p[0];
    if (c < 0x80)
        return 1;
    int n = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (left < n || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    }
    return n;
}

bool is_escape(char16_t c)
{
    return c == noLineEnd || (c >= byteBase + 0x80 && c <= byteBase + 0xFF);
}

// The escape at `p`, if one starts there: the character it stands for.
char16_t escape_at(const unsigned char *p, qsizetype left)
{
    if (left < 3 || p[0] != 0xED)
        return 0;
    if (p[1] == 0xB0 && p[2] == 0x8A)
        return noLineEnd;
    if ((p[1] == 0xB2 || p[1] == 0xB3) && (p[2] & 0xC0) == 0x80)
        return char16_t(byteBase + (0x80 | ((p[1] & 0x01) << 6) | (p[2] & 0x3F)));
    return 0;
}

} // namespace

QByteArray encode(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const qsizetype size = bytes.size();
    QByteArray out;
    out.reserve(size);
    qsizetype i = 0;
    while (i < size) {
        // Runs of valid text go over whole.
        qsizetype j = i;
        while (j < size) {
            const int n = sequence(p + j, size - j);
            if (n == 0)
                break;
            j += n;
        }
        out.append(bytes.data() + i, j - i);
        if (j >= size)
            break;
        const unsigned char b = p[j];
        const char escape[3] = {char(0xED), char(0xB2 | (b >> 6 & 0x01)), char(0x80 | (b & 0x3F))};
        out.append(escape, 3);
        i = j + 1;
    }
    return out;
}

QString to_string(QByteArrayView text)
{
    const char *data = text.data();
    qsizetype size = text.size();
    QString out;
    // A byte-order mark stays in the text as a character (Qt's own decoding
    // would drop one at the start).
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        out += QChar(0xFEFF);
        data += 3;
        size -= 3;
    }
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    // Most text holds no escape: decoded at once.
    const void *firstEd = std::memchr(data, 0xED, std::size_t(size));
    if (!firstEd && out.isEmpty())
        return QString::fromUtf8(data, size);
    // Text not yet decoded starts at `from`; the next ED is looked for
    // from `look`.
    qsizetype from = 0;
    qsizetype look = firstEd ? static_cast<const char *>(firstEd) - data : size;
    for (;;) {
        const void *ed = std::memchr(data + look, 0xED, std::size_t(size - look));
        if (!ed)
            break;
        const qsizetype at = static_cast<const char *>(ed) - data;
        const char16_t escape = escape_at(p + at, size - at);
        if (escape == 0) {
            look = at + 1;
            continue;
        }
        out += QString::fromUtf8(data + from, at - from);
        out += QChar(escape);
        from = look = at + 3;
    }
    out += QString::fromUtf8(data + from, size - from);
    return out;
}

QByteArray to_text(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!is_escape_at(text, i))
            continue;
        out += text.mid(from, i - from).toUtf8();
        const unsigned b = c - byteBase;
        const char escape[3] = {char(0xED), char(0xB0 | (b >> 6)), char(0x80 | (b & 0x3F))};
        out.append(escape, 3);
        from = i + 1;
    }
    out += text.mid(from).toUtf8();
    return out;
}

QByteArray to_bytes(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!is_escape_at(text, i))
            continue;
        out += text.mid(from, i - from).toUtf8();
        if (c != noLineEnd)
            out += char(c - byteBase);
        from = i + 1;
    }
    out += text.mid(from).toUtf8();
    return out;
}

namespace
{

// The string as shown, once it is known to hold an escape.
QString shown_escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!is_escape_at(text, i))
            out += text[i];
        else if (text[i].unicode() != noLineEnd)
            out += QChar(QChar::ReplacementCharacter);
    }
    return out;
}

} // namespace

QString shown(QStringView text)
{
    return has_escapes(text) ? shown_escaped(text) : text.toString();
}

QString shown(const QString &text)
{
    // Most lines hold no escape: the same string, not a copy.
    return has_escapes(text) ? shown_escaped(text) : text;
}

bool is_escape_at(QStringView text, qsizetype i)
{
    return is_escape(text[i].unicode()) && !(i > 0 && text[i - 1].isHighSurrogate());
}

bool has_escapes(QStringView text)
{
    const char16_t *data = text.utf16();
    const qsizetype size = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    // Every character of every line shown is looked at: eight at a time for
    // the block the escapes lie in (U+DC00 to U+DCFF), and closely only
    // where one of them is there.
    const __m128i high = _mm_set1_epi16(short(0xFF00));
    const __m128i block = _mm_set1_epi16(short(byteBase));
    for (; i + 8 <= size; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), block)) == 0)
            continue;
        for (qsizetype k = i; k < i + 8; ++k) {
            if (is_escape_at(text, k))
                return true;
        }
    }
#endif
    for (; i < size; ++i) {
        if (is_escape_at(text, i))
            return true;
    }
    return false;
}

} // namespace bytetext
