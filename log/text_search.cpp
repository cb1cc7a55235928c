/*
 * Finds an ASCII needle in UTF-16 text by scanning for its rarest character, the key, and
 * comparing the whole needle only where the key stands. The constructor folds the needle to small
 * letters when case does not matter and fixes the key's offset and both its forms. in() scans for
 * either form, eight characters a step with SSE2 and then one at a time; equal_at folds each text
 * character the same way before comparing.
 */
#include "log/text_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{

char16_t lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

char16_t upper(char16_t c)
{
    return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
}

} // namespace

int commonness(char16_t c)
{
    if (c == u' ' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'))
        return 3;
    if ((c >= u'A' && c <= u'Z') || c == u'.' || c == u':' || c == u'+')
        return 2;
    return 1;
}

AsciiSearch::AsciiSearch(const QString &needle, Qt::CaseSensitivity cs)
    : folded(needle), caseless(cs == Qt::CaseInsensitive)
{
    if (caseless) {
        for (QChar &c : folded)
            c = QChar(lower(c.unicode()));
    }
    // Without case a letter is met in both of its forms: as common as its
    // small form.
    const auto rarity = [this](qsizetype i) {
        const char16_t c = folded.at(i).unicode();
        return commonness(caseless ? lower(c) : c);
    };
    for (qsizetype i = 1; i < folded.size(); ++i) {
        // Strict less keeps the first of equally rare characters: in "ab:c" the key is ':' at
        // offset 2.
        if (rarity(i) < rarity(key))
            key = i;
    }
    keyLow = folded.at(key).unicode();
    keyHigh = caseless ? upper(keyLow) : keyLow;
}

bool AsciiSearch::equal_at(const char16_t *at) const
{
    const char16_t *want = reinterpret_cast<const char16_t *>(folded.utf16());
    for (qsizetype i = 0; i < folded.size(); ++i) {
        if ((caseless ? lower(at[i]) : at[i]) != want[i])
            return false;
    }
    return true;
}

qsizetype AsciiSearch::in(QStringView text, qsizetype from) const
{
    const qsizetype n = folded.size();
    if (from < 0 || text.size() - from < n)
        return -1;
    const char16_t *data = text.utf16();
    // The places the key can be at: [first, last].
    qsizetype at = from + key;
    // With text 10 long, needle 3 long, key 1 and from 0, the key can stand at 1 up to 8.
    const qsizetype last = text.size() - n + key;
#if defined(__SSE2__)
    // Eight characters at a time: where the key is, in either case.
    const __m128i low = _mm_set1_epi16(short(keyLow));
    const __m128i high = _mm_set1_epi16(short(keyHigh));
    // With seven or more places left, all eight loaded characters are places the key can be, so
    // the load stays inside the text.
    while (last - at >= 7) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at));
        auto hits = unsigned(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(v, low), _mm_cmpeq_epi16(v, high))));
        while (hits) {
            // The mask holds two bits per 16-bit lane, so half the lowest set bit's index is the
            // lane; both of its bits are cleared next.
            const int lane = __builtin_ctz(hits) / 2;
            hits &= ~(3u << (2 * lane));
            if (equal_at(data + at + lane - key))
                return at + lane - key;
        }
        at += 8;
    }
#endif
    for (; at <= last; ++at) {
        if ((data[at] == keyLow || data[at] == keyHigh) && equal_at(data + at - key))
            return at - key;
    }
    return -1;
}

bool is_ascii(QStringView text)
{
    char16_t any = 0;
    for (const QChar c : text)
        any |= c.unicode();
    // The OR stays below 0x80 only if every code unit does; empty text gives true.
    return any < 0x80;
}
