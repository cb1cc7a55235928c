#include "log/logfile.h"

#include <QStringDecoder>

namespace
{

// Strict, without a state between calls.
bool decode_whole(QByteArrayView bytes, QString *text)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless |
                                                     QStringConverter::Flag::ConvertInitialBom);
    *text = decoder.decode(bytes);
    return !decoder.hasError();
}

// Where the last character of the bytes starts when it is not whole yet,
// else the size: UTF-8 tells a lead byte by its high bits.
qsizetype whole_end(QByteArrayView bytes)
{
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 4 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if ((byte & 0xC0) == 0x80)
            continue; // a continuation byte: look further back
        const qsizetype length = (byte & 0xE0) == 0xC0   ? 2
                                 : (byte & 0xF0) == 0xE0 ? 3
                                 : (byte & 0xF8) == 0xF0 ? 4
                                                         : 1;
        return back < length ? size - back : size;
    }
    return size;
}

} // namespace

bool Utf8Pieces::decode(QByteArrayView piece, QString *text)
{
    held.append(piece.data(), piece.size());
    const qsizetype end = whole_end(held);
    const bool good = decode_whole(QByteArrayView(held).first(end), text);
    held.remove(0, end);
    return good;
}

bool Utf8Pieces::finish(QString *text)
{
    const bool good = decode_whole(held, text);
    held.clear();
    return good;
}
