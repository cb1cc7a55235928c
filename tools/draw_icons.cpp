// Draws Vandrel's icons and the maker wordmark into a folder, the
// program's icon in the sizes of the desktop's icon theme, the program's
// icon for Windows Explorer as one .ico file in the sizes Windows asks for,
// or the picture beside the Windows installer's first and last pages.
// Usage: draw-icons <output-folder>
//        draw-icons --hicolor <output-folder> <icon-name>
//        draw-icons --ico <file.ico>
//        draw-icons --wizard <file.bmp>
// (runs on the offscreen platform)

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <functional>

namespace
{

// One flat palette for every picture so the toolbar looks like one set.
const QColor Ink(0x2e, 0x3a, 0x48);
const QColor Blue(0x2f, 0x6f, 0xb5);
const QColor DeepBlue(0x1f, 0x4f, 0x86);
const QColor SkyBlue(0x6f, 0xb4, 0xea);
const QColor PaleBlue(0xc4, 0xe3, 0xf8);
const QColor Red(0xd6, 0x45, 0x41);
const QColor DarkRed(0x9e, 0x2b, 0x28);
const QColor Green(0x3c, 0x9d, 0x48);
const QColor DarkGreen(0x25, 0x6e, 0x30);
const QColor Gray(0x8a, 0x93, 0x9c);
const QColor DarkGray(0x5a, 0x63, 0x6d);
const QColor LightGray(0xdc, 0xe0, 0xe4);
const QColor Pink(0xf0, 0x8c, 0x8c);
const QColor Screen(0xd4, 0xec, 0xcf);
const QColor White(0xff, 0xff, 0xff);

using Painting = std::function<void(QPainter &)>;

QImage render(int w, int h, const Painting &paint)
{
    // Premultiplied is what QPainter draws fastest and most exactly into.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        paint(p);
    }
    return img.convertToFormat(QImage::Format_ARGB32);
}

QPen pen(const QColor &c, qreal width)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// A sine-like bath surface, closed downwards so it can be filled.
QPainterPath bath(qreal left, qreal right, qreal level, qreal amp, int humps, qreal bottom)
{
    QPainterPath path(QPointF(left, level));
    const qreal step = (right - left) / humps;
    for (int i = 0; i < humps; ++i) {
        const qreal x = left + i * step;
        const qreal dir = (i % 2 == 0) ? -1 : 1;
        path.cubicTo(x + step / 3, level + dir * amp, x + 2 * step / 3, level + dir * amp, x + step,
                     level);
    }
    path.lineTo(right, bottom);
    path.lineTo(left, bottom);
    path.closeSubpath();
    return path;
}

// Emblem: a thermometer standing in a bath, on a rounded tile. Laid out on 48 units.
void paintEmblem(QPainter &p)
{
    const qreal s = p.device()->width() / 48.0;
    p.scale(s, s);

    QPainterPath tile;
    tile.addRoundedRect(QRectF(2, 2, 44, 44), 9, 9);
    p.fillPath(tile, DeepBlue);

    p.save();
    p.setClipPath(tile);
    p.fillPath(bath(0, 48, 31, 2.6, 4, 48), SkyBlue);
    p.fillPath(bath(0, 48, 37, 2.2, 3, 48), Blue);
    p.restore();

    // Glass: stem and bulb as one outline so the edge is continuous.
    QPainterPath glass;
    glass.addRoundedRect(QRectF(18.5, 6, 11, 30), 5.5, 5.5);
    glass.addEllipse(QPointF(24, 35), 8, 8);
    glass = glass.simplified();
    p.setPen(pen(Ink, 2));
    p.setBrush(White);
    p.drawPath(glass);

    // Mercury column and bulb.
    p.setPen(Qt::NoPen);
    p.setBrush(Red);
    p.drawRoundedRect(QRectF(22, 13, 4, 22), 2, 2);
    p.drawEllipse(QPointF(24, 35), 5, 5);

    // Scale marks beside the stem.
    p.setPen(pen(White, 1.6));
    for (int i = 0; i < 3; ++i) {
        const qreal y = 10 + i * 6;
        p.drawLine(QPointF(32.5, y), QPointF(i == 1 ? 37 : 35.5, y));
    }
}

// Two linked devices: the computer above left, the instrument below right.
void paintNetwork(QPainter &p)
{
    // Cable with a dark rim and light core, so it shows on light and dark toolbars.
    QPainterPath cable(QPointF(9, 13));
    cable.lineTo(9, 24);
    cable.lineTo(18, 24);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(Ink, 4));
    p.drawPath(cable);
    p.setPen(pen(SkyBlue, 1.6));
    p.drawPath(cable);

    // Computer screen.
    p.setPen(pen(Ink, 1.5));
    p.setBrush(Blue);
    p.drawRoundedRect(QRectF(2.75, 2.75, 16.5, 11), 2, 2);
    p.setBrush(PaleBlue);
    p.drawRoundedRect(QRectF(5.5, 5.5, 11, 5.5), 0.8, 0.8);

    // Instrument with a status lamp and a readout.
    p.setBrush(Blue);
    p.drawRoundedRect(QRectF(17.75, 18.75, 11.5, 10.5), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(Green);
    p.drawEllipse(QPointF(21.75, 24), 1.8, 1.8);
    p.setBrush(PaleBlue);
    p.drawRoundedRect(QRectF(24.5, 21.5, 2.75, 5), 0.6, 0.6);
}

void paintCalculator(QPainter &p)
{
    p.setPen(pen(Ink, 1.5));
    p.setBrush(DarkGray);
    p.drawRoundedRect(QRectF(5.75, 1.75, 20.5, 28.5), 3, 3);

    p.setPen(Qt::NoPen);
    p.setBrush(Screen);
    p.drawRoundedRect(QRectF(9, 5, 14, 6), 1, 1);

    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const bool equals = (row == 2 && col == 2);
            p.setBrush(equals ? Red : LightGray);
            p.drawRoundedRect(QRectF(9 + col * 5, 14 + row * 5, 4, 4), 0.8, 0.8);
        }
    }
}

// Drawn twice: a darker rim first so the mark holds up on light and dark toolbars.
void strokeMark(QPainter &p, const QPainterPath &mark, const QColor &rim, const QColor &fill)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(rim, 6.5));
    p.drawPath(mark);
    p.setPen(pen(fill, 4));
    p.drawPath(mark);
}

void paintCheck(QPainter &p)
{
    QPainterPath mark(QPointF(6, 17));
    mark.lineTo(13, 24);
    mark.lineTo(26, 8);
    strokeMark(p, mark, DarkGreen, Green);
}

void paintCross(QPainter &p)
{
    QPainterPath mark;
    mark.moveTo(8, 8);
    mark.lineTo(24, 24);
    mark.moveTo(24, 8);
    mark.lineTo(8, 24);
    strokeMark(p, mark, DarkRed, Red);
}

void paintEraser(QPainter &p)
{
    // Wiped trail under the rubbing end.
    p.setPen(pen(Gray, 2));
    p.drawLine(QPointF(3, 28.5), QPointF(16, 28.5));

    p.translate(17, 15);
    p.rotate(-40);
    const QRectF body(-13, -6.5, 26, 13);
    const qreal split = -3;

    QPainterPath outline;
    outline.addRoundedRect(body, 2.5, 2.5);
    p.save();
    p.setClipPath(outline);
    p.fillRect(QRectF(body.left(), body.top(), split - body.left(), body.height()), Pink);
    p.fillRect(QRectF(split, body.top(), body.right() - split, body.height()), Blue);
    p.restore();

    p.setBrush(Qt::NoBrush);
    p.setPen(pen(Ink, 1.5));
    p.drawLine(QPointF(split, body.top()), QPointF(split, body.bottom()));
    p.drawPath(outline);
}

void paintInformation(QPainter &p)
{
    p.setPen(pen(DeepBlue, 1.5));
    p.setBrush(Blue);
    p.drawEllipse(QPointF(16, 16), 14, 14);

    p.setPen(Qt::NoPen);
    p.setBrush(White);
    p.drawEllipse(QPointF(16, 9), 2.5, 2.5);
    p.drawRoundedRect(QRectF(13.75, 13, 4.5, 12.5), 1.5, 1.5);
}

void paintTag(QPainter &p)
{
    p.translate(16, 16);
    p.rotate(45);

    QPainterPath tag;
    tag.addPolygon(QPolygonF({QPointF(-14, 0), QPointF(-6.5, -7.5), QPointF(12, -7.5),
                              QPointF(12, 7.5), QPointF(-6.5, 7.5)}));
    tag.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(-6, 0), 2.5, 2.5);
    // A real hole, so whatever lies under the icon shows through.
    tag = tag.subtracted(hole);

    p.setPen(pen(DarkGray, 1.5));
    p.setBrush(Gray);
    p.drawPath(tag);

    p.setPen(pen(LightGray, 1.6));
    p.drawLine(QPointF(1, -3), QPointF(8, -3));
    p.drawLine(QPointF(1, 1.5), QPointF(6, 1.5));
}

// A chart sheet: a setpoint step and the temperature that follows it.
void paintChart(QPainter &p)
{
    p.setPen(pen(Ink, 1.5));
    p.setBrush(White);
    p.drawRoundedRect(QRectF(2.75, 3.75, 26.5, 24.5), 2.5, 2.5);

    // Axes.
    p.setPen(pen(DarkGray, 1.4));
    p.drawLine(QPointF(7, 8), QPointF(7, 24));
    p.drawLine(QPointF(7, 24), QPointF(26, 24));

    // The setpoint steps up.
    QPainterPath setpoint(QPointF(8, 20));
    setpoint.lineTo(13, 20);
    setpoint.lineTo(13, 10);
    setpoint.lineTo(26, 10);
    p.setBrush(Qt::NoBrush);
    p.setPen(pen(Blue, 1.8));
    p.drawPath(setpoint);

    // The temperature rises after it, overshoots a little and settles.
    QPainterPath temperature(QPointF(8, 21));
    temperature.lineTo(13, 21);
    temperature.cubicTo(15.5, 21, 16.5, 8, 20, 8.5);
    temperature.cubicTo(22.5, 9, 23.5, 11, 26, 10.8);
    p.setPen(pen(Red, 2.2));
    p.drawPath(temperature);
}

// Wordmark: plain bold sans capitals over a small wave.
void paintWordmark(QPainter &p)
{
    const QRectF box(1, 1, p.device()->width() - 2, 17);
    const QString word = QStringLiteral("KIVRO");

    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    // Largest size whose capitals still fit the box, whichever sans is installed.
    int px = 30;
    for (; px > 6; --px) {
        font.setPixelSize(px);
        const QFontMetricsF fm(font);
        if (fm.horizontalAdvance(word) <= box.width() && fm.capHeight() <= box.height() - 2)
            break;
    }
    font.setPixelSize(px);
    const QFontMetricsF fm(font);
    const qreal x = box.left() + (box.width() - fm.horizontalAdvance(word)) / 2;
    const qreal baseline = std::round(box.top() + (box.height() + fm.capHeight()) / 2);

    p.setFont(font);
    p.setPen(DeepBlue);
    p.drawText(QPointF(std::round(x), baseline), word);

    QPainterPath wave(QPointF(box.left() + 2, 21.5));
    const qreal step = (box.width() - 4) / 6;
    for (int i = 0; i < 6; ++i) {
        const qreal x0 = box.left() + 2 + i * step;
        const qreal dir = (i % 2 == 0) ? -1 : 1;
        wave.cubicTo(x0 + step / 3, 21.5 + dir * 2, x0 + 2 * step / 3, 21.5 + dir * 2, x0 + step,
                     21.5);
    }
    p.setPen(pen(SkyBlue, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);
}

void putU16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

void putU32(QByteArray &out, quint32 v)
{
    putU16(out, quint16(v & 0xffff));
    putU16(out, quint16(v >> 16));
}

// A 32-bit DIB image: the format every Windows version reads, unlike PNG.
QByteArray dibFromImage(const QImage &source)
{
    const QImage img = source.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width();
    const int h = img.height();
    const int maskStride = ((w + 31) / 32) * 4;

    QByteArray dib;
    putU32(dib, 40);    // BITMAPINFOHEADER size
    putU32(dib, w);     // width
    putU32(dib, 2 * h); // height counts colour plus mask rows
    putU16(dib, 1);     // planes
    putU16(dib, 32);    // bits per pixel
    putU32(dib, 0);     // BI_RGB
    putU32(dib, w * h * 4 + maskStride * h);
    putU32(dib, 0);
    putU32(dib, 0);
    putU32(dib, 0);
    putU32(dib, 0);

    // Rows run bottom-up; bytes are B, G, R, A.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            dib.append(char(qBlue(line[x])));
            dib.append(char(qGreen(line[x])));
            dib.append(char(qRed(line[x])));
            dib.append(char(qAlpha(line[x])));
        }
    }
    // AND mask for readers that ignore alpha: set bit means transparent.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        }
        dib.append(row);
    }
    return dib;
}

// An icon file of the images, each a DIB; an image of 256 pixels is stored
// as PNG, as Windows (since Vista) expects that size, where a DIB would
// take a quarter of a megabyte.
QByteArray icoFromImages(const QList<QImage> &images)
{
    QList<QByteArray> data;
    for (const QImage &img : images) {
        if (img.width() < 256) {
            data.append(dibFromImage(img));
            continue;
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        data.append(png);
    }

    QByteArray ico;
    putU16(ico, 0); // reserved
    putU16(ico, 1); // type: icon
    putU16(ico, quint16(images.size()));
    // The directory, then the images in its order.
    quint32 offset = quint32(6 + 16 * images.size());
    for (int i = 0; i < images.size(); ++i) {
        const int w = images.at(i).width();
        const int h = images.at(i).height();
        ico.append(char(w < 256 ? w : 0));
        ico.append(char(h < 256 ? h : 0));
        ico.append(char(0)); // no palette
        ico.append(char(0)); // reserved
        putU16(ico, 1);      // planes
        putU16(ico, 32);     // bits per pixel
        putU32(ico, quint32(data.at(i).size()));
        putU32(ico, offset);
        offset += quint32(data.at(i).size());
    }
    for (const QByteArray &image : data)
        ico.append(image);
    return ico;
}

// The emblem for Windows: Explorer's small and large views, the taskbar
// and the title bar at 100 to 200 % scale, each drawn at its own size.
QByteArray windowsIcon()
{
    static const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
    QList<QImage> images;
    for (const int size : sizes)
        images.append(render(size, size, paintEmblem));
    return icoFromImages(images);
}

// The installer's side picture, 164 x 314 as the installer lays it out: the
// emblem above a bath that fills the lower part.
bool writeWizard(const QString &path)
{
    QImage img(164, 314, QImage::Format_RGB32);
    img.fill(White);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(bath(0, 164, 196, 7, 3, 314), SkyBlue);
        p.fillPath(bath(0, 164, 222, 6, 2, 314), Blue);
        p.fillPath(bath(0, 164, 252, 5, 3, 314), DeepBlue);
        p.drawImage(QPointF(34, 48), render(96, 96, paintEmblem));
    }
    // 24 bits a pixel: what every installer reads.
    if (!img.convertToFormat(QImage::Format_RGB888).save(path, "BMP")) {
        std::fprintf(stderr, "draw-icons: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) {
        std::fprintf(stderr, "draw-icons: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool writePng(const QString &path, const QImage &img)
{
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "draw-icons: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// The emblem in the sizes desktops ask the hicolor theme for, each drawn at
// its own size rather than scaled from another, as <size>x<size>/apps/<name>.png.
bool writeHicolor(const QString &folder, const QString &name)
{
    static const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    bool ok = true;
    for (const int size : sizes) {
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "draw-icons: cannot make %s\n", qPrintable(dir));
            return false;
        }
        ok &= writePng(QDir(dir).filePath(name + QStringLiteral(".png")),
                       render(size, size, paintEmblem));
    }
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // Drawing needs no screen; default to offscreen so it also runs headless.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args.at(0) == QLatin1String("--hicolor"))
        return writeHicolor(args.at(1), args.at(2)) ? 0 : 1;
    if (args.size() == 2 && args.at(0) == QLatin1String("--ico"))
        return writeFile(args.at(1), windowsIcon()) ? 0 : 1;
    if (args.size() == 2 && args.at(0) == QLatin1String("--wizard"))
        return writeWizard(args.at(1)) ? 0 : 1;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: draw-icons <output-folder>\n"
                             "       draw-icons --hicolor <output-folder> <icon-name>\n"
                             "       draw-icons --ico <file.ico>\n"
                             "       draw-icons --wizard <file.bmp>\n");
        return 2;
    }
    const QDir out(args.at(0));
    if (!out.exists()) {
        std::fprintf(stderr, "draw-icons: no such folder %s\n", qPrintable(args.at(0)));
        return 2;
    }

    struct Icon {
        const char *name;
        Painting paint;
    };
    const Icon icons[] = {
        {"network-icon.png", paintNetwork}, {"calculator-icon.png", paintCalculator},
        {"check_2.png", paintCheck},        {"close_delete_2.png", paintCross},
        {"eraser-icon.png", paintEraser},   {"information.png", paintInformation},
        {"tag_gray.png", paintTag},         {"chart-icon.png", paintChart},
    };

    bool ok = true;
    for (const Icon &icon : icons)
        ok &= writePng(out.filePath(QLatin1String(icon.name)), render(32, 32, icon.paint));
    ok &= writePng(out.filePath(QStringLiteral("Kivro_Logo.png")), render(69, 25, paintWordmark));
    ok &= writeFile(out.filePath(QStringLiteral("Pellor.ico")),
                    icoFromImages({render(48, 48, paintEmblem)}));
    return ok ? 0 : 1;
}
