// Renders the documents that lie beside the program: the user manual from
// docs/manual.html and the PB handbook from docs/handbook.html with its
// tables built from the PB catalogue, both as A4 PDF with a table of
// contents, running headers and page numbers.
//
// Usage: make-docs <manual.html> <handbook.html> <manual.pdf> <handbook.pdf> <version>
//
// It runs headless on the offscreen platform. The manual's screenshots are
// grabs of the real windows, made while it renders.

#include "app/mainwindow.h"
#include "dialogs/command_builder.h"
#include "dialogs/interface.h"
#include "log/messages.h"
#include "protocol/PBDefinitions.h"
#include "ui_interface_gui.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

namespace
{

// Device resolution of the PDF. Layout lengths in the documents are CSS
// pixels (1/96 in), which the text layout scales to this resolution.
constexpr int dpi = 144;
constexpr double marginLeftMm = 22;
constexpr double marginRightMm = 20;
constexpr double marginTopMm = 24;
constexpr double marginBottomMm = 22;

double mm(double millimetres)
{
    return millimetres / 25.4 * dpi;
}

// Width of the text column in CSS pixels; wider pictures are scaled to it.
int columnWidthCss()
{
    return int((210.0 - marginLeftMm - marginRightMm) / 25.4 * 96.0);
}

const QString ink = QStringLiteral("#1d232a");
const QString blue = QStringLiteral("#1f4f86");
const QString grey = QStringLiteral("#5a636d");

QString styleSheet()
{
    return QStringLiteral(R"(
body { font-family: "DejaVu Sans"; font-size: 10pt; color: %1; }
p { margin-top: 0px; margin-bottom: 7px; line-height: 125%; }
li { margin-bottom: 3px; line-height: 125%; }
ul, ol { margin-top: 0px; margin-bottom: 8px; }
h1 { font-size: 19pt; font-weight: 600; color: %2; margin-top: 28px; margin-bottom: 14px; }
h1.new-page { page-break-before: always; margin-top: 0px; }
h2 { font-size: 13pt; font-weight: 600; color: %2; margin-top: 16px; margin-bottom: 6px; }
h3 { font-size: 10.5pt; font-weight: 600; color: %1; margin-top: 10px; margin-bottom: 4px; }
code { font-family: "DejaVu Sans Mono"; font-size: 9pt; }
pre { font-family: "DejaVu Sans Mono"; font-size: 8.5pt; background-color: #eef2f6;
      line-height: 118%; margin-top: 2px; margin-bottom: 10px;
      margin-left: 10px; margin-right: 10px; }
table.grid { border-collapse: collapse; border-width: 1px; border-style: solid;
             border-color: #aab6c2; margin-top: 2px; margin-bottom: 12px; }
table.grid th { background-color: #dde6ef; font-weight: 600; text-align: left;
                border-width: 1px; border-style: solid; border-color: #aab6c2; }
table.grid td { border-width: 1px; border-style: solid; border-color: #aab6c2; }
table.small { font-size: 8pt; }
table.small code { font-size: 7.5pt; }
p.figure { text-align: center; margin-top: 6px; margin-bottom: 4px; line-height: 100%; }
p.caption { text-align: center; font-size: 9pt; font-style: italic; color: %3;
            margin-bottom: 14px; }
p.cover-top { margin-top: 150px; }
p.cover-title { font-size: 40pt; font-weight: 600; color: %2; margin-bottom: 6px; }
p.cover-subtitle { font-size: 16pt; color: %1; margin-bottom: 40px; }
p.cover-kind { font-size: 20pt; font-weight: 600; color: %1; margin-bottom: 8px; }
p.cover-version { font-size: 11pt; color: %3; }
p.cover-gap { margin-top: 230px; }
p.cover-note { font-size: 9.5pt; color: %3; }
p.contents-title { page-break-before: always; font-size: 19pt; font-weight: 600; color: %2;
                   margin-bottom: 14px; }
)")
        .arg(ink, blue, grey);
}

// One document laid out for A4 and written to a PDF file.
class Book
{
public:
    Book(const QString &path, const QString &title, const QString &version)
        : writer(path), title(title), version(version)
    {
        writer.setResolution(dpi);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Vandrel ") + version);
        body = QRectF(mm(marginLeftMm), mm(marginTopMm),
                      writer.width() - mm(marginLeftMm) - mm(marginRightMm),
                      writer.height() - mm(marginTopMm) - mm(marginBottomMm));
        // Fonts and lengths are measured on the PDF's own resolution.
        doc.documentLayout()->setPaintDevice(&writer);
        doc.setDocumentMargin(0);
        doc.setDefaultStyleSheet(styleSheet());
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(10);
        doc.setDefaultFont(font);
        doc.setPageSize(body.size());
    }

    void addImage(const QString &name, const QImage &image)
    {
        images.insert(QUrl(QStringLiteral("screenshot:") + name), image);
    }

    // Lays the document out. A table row that would be cut by a page end
    // starts a new table with the same header on the next page instead;
    // each split moves all that follows, so they are found one at a time.
    void setHtml(const QString &source)
    {
        QString html = source;
        for (int pass = 0; pass < 200; ++pass) {
            doc.setHtml(html);
            for (auto it = images.cbegin(); it != images.cend(); ++it)
                doc.addResource(QTextDocument::ImageResource, it.key(), it.value());
            insertContents();
            const std::optional<std::pair<int, int>> cut = firstCutRow();
            if (!cut)
                return;
            html = splitTable(html, cut->first, cut->second);
        }
    }

    bool write()
    {
        const QList<Heading> chapters = headings(1);
        QPainter painter;
        if (!painter.begin(&writer))
            return false;
        const int pages = doc.pageCount();
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            drawBody(painter, page);
            if (page > 0)
                drawFrame(painter, page, pages, chapterOf(chapters, page));
        }
        return painter.end();
    }

private:
    struct Heading {
        int level;
        QString text;
        int page;   // 1-based
        bool atTop; // the first thing on its page
    };

    int pageOf(const QTextBlock &block) const
    {
        const QRectF rect = doc.documentLayout()->blockBoundingRect(block);
        return int(std::floor((rect.top() + 1.0) / body.height())) + 1;
    }

    QList<Heading> headings(int maxLevel) const
    {
        QList<Heading> list;
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            const int level = block.blockFormat().headingLevel();
            if (level > 0 && level <= maxLevel)
                list.append({level, block.text().trimmed(), pageOf(block), atPageTop(block)});
        }
        return list;
    }

    // A heading at the foot of a page, with its text on the next, moves to
    // the next page too. One at a time, as each move shifts all that follows.
    void keepHeadingsWithText()
    {
        // Room for two lines of text below a heading, in device pixels.
        const double room = 36.0 * dpi / 96.0;
        for (int pass = 0; pass < 200; ++pass) {
            bool moved = false;
            for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
                const QTextBlockFormat current = block.blockFormat();
                if (current.headingLevel() < 1 || !block.next().isValid() ||
                    (current.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore))
                    continue;
                const QRectF next = doc.documentLayout()->blockBoundingRect(block.next());
                const int textPage = int(std::floor((next.top() + room) / body.height())) + 1;
                if (pageOf(block) == textPage)
                    continue;
                QTextBlockFormat format = current;
                format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                QTextCursor(block).setBlockFormat(format);
                moved = true;
                break;
            }
            if (!moved)
                return;
        }
    }

    bool atPageTop(const QTextBlock &block) const
    {
        const QTextBlock previous = block.previous();
        return !previous.isValid() || pageOf(previous) < pageOf(block);
    }

    // The header names the chapter that the page begins in; a page that
    // begins before the first chapter names the first on it, if any.
    static QString chapterOf(const QList<Heading> &chapters, int pageIndex)
    {
        const int page = pageIndex + 1;
        QString chapter;
        for (const Heading &heading : chapters) {
            if (heading.page < page || (heading.page == page && heading.atTop))
                chapter = heading.text;
            else if (heading.page == page && chapter.isEmpty())
                return heading.text;
        }
        return chapter;
    }

    // Replaces the paragraph "@CONTENTS@" by a table of the chapters and
    // sections with their pages. The rows go in first with empty page cells,
    // so the numbers that fill them afterwards do not move any page.
    void insertContents()
    {
        QTextBlock marker;
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            if (block.text().trimmed() == QLatin1String("@CONTENTS@")) {
                marker = block;
                break;
            }
        }
        contents = nullptr;
        if (!marker.isValid())
            return;
        const QList<Heading> entries = headings(2);
        QTextCursor cursor(marker);
        // One edit block each, so the document is laid out once, not after
        // every cell.
        cursor.beginEditBlock();
        cursor.select(QTextCursor::BlockUnderCursor);
        cursor.movePosition(QTextCursor::StartOfBlock);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();

        QTextTableFormat format;
        format.setBorder(0);
        format.setCellPadding(1);
        format.setCellSpacing(0);
        format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        format.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 90),
                                          QTextLength(QTextLength::PercentageLength, 10)});
        QTextTable *table = cursor.insertTable(int(entries.size()), 2, format);
        contents = table;
        for (int row = 0; row < entries.size(); ++row) {
            const Heading &entry = entries.at(row);
            QTextCharFormat text;
            QTextBlockFormat block;
            if (entry.level == 1) {
                text.setFontWeight(QFont::DemiBold);
                text.setForeground(QColor(blue));
                block.setTopMargin(row == 0 ? 0 : 5);
            } else {
                text.setForeground(QColor(ink));
                block.setLeftMargin(22);
            }
            QTextCursor cell = table->cellAt(row, 0).firstCursorPosition();
            cell.setBlockFormat(block);
            cell.insertText(entry.text, text);
            QTextCursor number = table->cellAt(row, 1).firstCursorPosition();
            block.setLeftMargin(0);
            block.setAlignment(Qt::AlignRight);
            number.setBlockFormat(block);
        }
        cursor.endEditBlock();
        keepHeadingsWithText();
        const QList<Heading> placed = headings(2);
        cursor.beginEditBlock();
        for (int row = 0; row < placed.size() && row < entries.size(); ++row) {
            QTextCharFormat text;
            text.setForeground(QColor(entries.at(row).level == 1 ? blue : ink));
            if (entries.at(row).level == 1)
                text.setFontWeight(QFont::DemiBold);
            table->cellAt(row, 1).firstCursorPosition().insertText(
                QString::number(placed.at(row).page), text);
        }
        cursor.endEditBlock();
    }

    // The tables of the source in document order, without the contents.
    QList<QTextTable *> sourceTables() const
    {
        QList<QTextTable *> tables;
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            QTextTable *table = QTextCursor(block).currentTable();
            if (table && table != contents && !tables.contains(table))
                tables.append(table);
        }
        return tables;
    }

    // Top and bottom of a table row.
    std::pair<double, double> rowExtent(QTextTable *table, int row) const
    {
        double top = std::numeric_limits<double>::max();
        double bottom = 0;
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCell cell = table->cellAt(row, column);
            for (auto it = cell.begin(); !it.atEnd(); ++it) {
                const QRectF rect = doc.documentLayout()->blockBoundingRect(it.currentBlock());
                top = std::min(top, rect.top());
                bottom = std::max(bottom, rect.bottom());
            }
        }
        return {top, bottom};
    }

    // The first (table, row) that a page end cuts. A page end within the
    // header and the first two rows counts as a cut before row 0.
    std::optional<std::pair<int, int>> firstCutRow() const
    {
        const auto pageAt = [this](double y) { return int(std::floor(y / body.height())); };
        const QList<QTextTable *> tables = sourceTables();
        for (int t = 0; t < tables.size(); ++t) {
            QTextTable *table = tables.at(t);
            const int head = table->format().headerRowCount();
            const int lead = std::min(head + 1, table->rows() - 1);
            const bool moved =
                table->format().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore;
            if (!moved &&
                pageAt(rowExtent(table, 0).first) != pageAt(rowExtent(table, lead).second))
                return std::pair{t, 0};
            for (int row = head; row < table->rows(); ++row) {
                const auto [top, bottom] = rowExtent(table, row);
                if (pageAt(top) != pageAt(bottom))
                    return std::pair{t, row};
            }
            // A table whose rows end on one page and its frame on the next
            // would repeat its header there, over the text that follows.
            const double frameBottom = doc.documentLayout()->frameBoundingRect(table).bottom();
            const int last = table->rows() - 1;
            if (head > 0 && pageAt(rowExtent(table, last).second) != pageAt(frameBottom))
                return std::pair{t, last};
        }
        return std::nullopt;
    }

    // Ends table `index` of the html before its row `row` and continues it
    // in a new table, with the same header, on the next page. A cut in the
    // first two rows moves the whole table instead.
    static QString splitTable(QString html, int index, int row)
    {
        qsizetype open = -1;
        for (int i = 0; i <= index; ++i)
            open = html.indexOf(QLatin1String("<table"), open + 1);
        const qsizetype openEnd = html.indexOf(QLatin1Char('>'), open) + 1;
        const QString breakStyle = QStringLiteral(" style=\"page-break-before: always\"");
        QString tag = html.mid(open, openEnd - open);
        tag.insert(tag.size() - 1, breakStyle);

        const qsizetype close = html.indexOf(QLatin1String("</table>"), open);
        const qsizetype headStart = html.indexOf(QLatin1String("<thead>"), open);
        const bool hasHead = headStart >= 0 && headStart < close;
        const int headRows = hasHead ? 1 : 0;
        if (row <= headRows + 1)
            return html.replace(open, openEnd - open, tag);

        qsizetype at = open;
        for (int i = 0; i <= row; ++i)
            at = html.indexOf(QLatin1String("<tr"), at + 1);
        QString head;
        if (hasHead) {
            const qsizetype headEnd = html.indexOf(QLatin1String("</thead>"), headStart) + 8;
            head = html.mid(headStart, headEnd - headStart);
        }
        return html.insert(at, QStringLiteral("</table>") + tag + head);
    }

    void drawBody(QPainter &painter, int page)
    {
        painter.save();
        painter.translate(body.left(), body.top() - page * body.height());
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, page * body.height(), body.width(), body.height());
        context.palette.setColor(QPalette::Text, QColor(ink));
        painter.setClipRect(context.clip);
        doc.documentLayout()->draw(&painter, context);
        painter.restore();
    }

    void drawFrame(QPainter &painter, int page, int pages, const QString &chapter)
    {
        painter.save();
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(8);
        painter.setFont(font);
        painter.setPen(QColor(grey));
        const double lineHeight = painter.fontMetrics().height();

        const double headerBase = mm(marginTopMm) - mm(7);
        const QRectF header(body.left(), headerBase - lineHeight, body.width(), lineHeight);
        painter.drawText(header, Qt::AlignLeft | Qt::AlignBottom, title);
        painter.drawText(header, Qt::AlignRight | Qt::AlignBottom, chapter);
        painter.setPen(QPen(QColor(QStringLiteral("#aab6c2")), mm(0.25)));
        painter.drawLine(QPointF(body.left(), headerBase + mm(1.5)),
                         QPointF(body.right(), headerBase + mm(1.5)));

        const double footerTop = body.bottom() + mm(7);
        painter.drawLine(QPointF(body.left(), footerTop - mm(1.5)),
                         QPointF(body.right(), footerTop - mm(1.5)));
        painter.setPen(QColor(grey));
        const QRectF footer(body.left(), footerTop, body.width(), lineHeight);
        painter.drawText(footer, Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("Vandrel ") + version);
        painter.drawText(footer, Qt::AlignRight | Qt::AlignTop,
                         QStringLiteral("Page %1 of %2").arg(page + 1).arg(pages));
        painter.restore();
    }

    QPdfWriter writer;
    QTextDocument doc;
    QMap<QUrl, QImage> images;
    QTextTable *contents = nullptr;
    QRectF body;
    QString title;
    QString version;
};

// --- screenshots ------------------------------------------------------------

QImage grab(QWidget &widget)
{
    widget.show();
    QApplication::processEvents();
    return widget.grab().toImage();
}

QString logLine(double time, const char *kind, const QString &text)
{
    return QString::asprintf("%-10.3f  %s", time, kind) + text;
}

QImage mainWindowShot()
{
    MainWindow window;
    window.resize(900, 700);
    window.append_text(QStringLiteral("\ninterface opened:\nethernet\ntimeout: 1.0\nhost: "
                                      "127.0.0.1:8101\n\n"));
    struct Exchange {
        double sent;
        double received;
        const char *command;
        const char *answer;
    };
    const Exchange session[] = {
        {0.842, 0.861, "{M00****\r\n", "{S0009C4\r\n"},
        {4.127, 4.146, "{M01****\r\n", "{S0107D0\r\n"},
        {9.530, 9.548, "SP@ +03000\r\n", "SP +03000\r\n"},
        {15.204, 15.223, "{M01****\r\n", "{S010834\r\n"},
        {18.911, 18.930, "{M0F****\r\n", "{S0F0294\r\n"},
        {21.611, 21.644, "[M01V07C6\r\n", "[S01V07CC\r\n"},
        {26.305, 26.324, "TI?\r\n", "TI +02118\r\n"},
    };
    for (const Exchange &exchange : session) {
        window.append_text(
            logLine(exchange.sent, "sent:     ", QString::fromLatin1(exchange.command)));
        window.append_text(
            logLine(exchange.received, "received: ", QString::fromLatin1(exchange.answer)));
    }
    window.write_message(messages::MACHINE_INFO, QStringLiteral("KIVRO SIM 200"),
                         QStringLiteral("SIM0001"), QStringLiteral("1.04"));
    auto *commands = window.findChild<QComboBox *>(QStringLiteral("cmbCommand"));
    for (const char *command : {"{M00****", "SP@ +03000", "TI?", "{M01****"})
        commands->addItem(QString::fromLatin1(command));
    commands->setCurrentIndex(commands->count() - 1);
    window.findChild<QToolButton *>(QStringLiteral("btnAdvanced"))->click();
    window.findChild<QCheckBox *>(QStringLiteral("chkPlain"))->setChecked(true);
    return grab(window);
}

QImage interfaceDialogShot()
{
    InterfaceSetup dialog(nullptr);
    dialog.ui->tabInterface->setCurrentIndex(1);
    dialog.ui->editEthernetHost->setText(QStringLiteral("127.0.0.1"));
    dialog.ui->editEthernetPort->setText(QStringLiteral("8101"));
    return grab(dialog);
}

QImage commandBuilderShot()
{
    CommandBuilder builder(0);
    builder.rbtnPBDec->click();
    builder.editPB->setText(QStringLiteral("26"));
    return grab(builder);
}

// --- the handbook -------------------------------------------------------------

QString esc(const char *text)
{
    return QString::fromUtf8(text).toHtmlEscaped();
}

QString factorText(double factor)
{
    return QString::number(factor, 'g', 6);
}

QString lsbText(const PBCommand &row)
{
    if (row.factor_std == 0 && row.factor_ext == 0)
        return QStringLiteral("bits");
    if (row.factor_std == row.factor_ext)
        return factorText(row.factor_std);
    return factorText(row.factor_std) + QStringLiteral(" / ") + factorText(row.factor_ext);
}

QString rangeText(const PBCommand &row)
{
    if (row.maxV == 65535)
        return QStringLiteral("&#8212;");
    const auto number = [](int value) {
        return value < 0 ? QStringLiteral("&#8722;") + QString::number(-value)
                         : QString::number(value);
    };
    return number(row.minV) + QStringLiteral(" &#8230; ") + number(row.maxV);
}

QString levelText(const PBCommand &row)
{
    QString level = QString::fromUtf8(row.morvik);
    if (level.startsWith(QLatin1String("MORVIK_")))
        level = level.mid(7);
    return level;
}

QString addressText(int id)
{
    return QStringLiteral("%1").arg(id, 2, 16, QLatin1Char('0')).toUpper();
}

QString variableTable()
{
    QString html = QStringLiteral(
        "<table class=\"grid small\" width=\"100%\" cellspacing=\"0\" cellpadding=\"3\">"
        "<thead><tr><th width=\"7%\">Addr.</th><th width=\"13%\">Name</th>"
        "<th>Meaning</th><th width=\"9%\">Level</th><th width=\"9%\">LSB</th>"
        "<th width=\"8%\">Unit</th><th width=\"12%\">Range</th><th width=\"9%\">Access</th>"
        "</tr></thead>");
    for (const PBCommand &row : pbCommands) {
        html +=
            QStringLiteral("<tr><td><code>%1</code></td><td><code>%2</code></td>"
                           "<td><b>%3</b><br>%4</td><td>%5</td><td>%6</td><td>%7</td>"
                           "<td>%8</td><td>%9</td></tr>")
                .arg(addressText(row.pbID), esc(row.name), esc(row.displayname),
                     esc(row.description), levelText(row), lsbText(row), esc(row.unit),
                     rangeText(row), row.readonly ? QStringLiteral("R") : QStringLiteral("R/W"));
    }
    return html + QStringLiteral("</table>");
}

// The units in the order in which the table first uses them.
QString unitTable()
{
    const QMap<QString, QString> names{
        {QStringLiteral("°C"), QStringLiteral("degree Celsius")},
        {QStringLiteral("K"), QStringLiteral("kelvin")},
        {QStringLiteral("mbar"), QStringLiteral("millibar")},
        {QStringLiteral("W"), QStringLiteral("watt")},
        {QStringLiteral("%"), QStringLiteral("percent")},
        {QStringLiteral("s"), QStringLiteral("second")},
        {QStringLiteral("d"), QStringLiteral("day")},
        {QStringLiteral("l/min"), QStringLiteral("litre per minute")},
        {QStringLiteral("1/min"), QStringLiteral("revolutions per minute")},
    };
    QStringList seen;
    QString html =
        QStringLiteral("<table class=\"grid\" width=\"75%\" cellspacing=\"0\" cellpadding=\"4\">"
                       "<thead><tr><th width=\"20%\">Unit</th><th>Name</th>"
                       "<th width=\"28%\">UN/ECE code</th></tr></thead>");
    for (const PBCommand &row : pbCommands) {
        const QString unit = QString::fromUtf8(row.unit);
        if (unit.isEmpty() || seen.contains(unit))
            continue;
        seen.append(unit);
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td><code>%3</code></td></tr>")
                    .arg(unit.toHtmlEscaped(), names.value(unit).toHtmlEscaped(),
                         QString::fromUtf8(row.unece).toHtmlEscaped());
    }
    return html + QStringLiteral("</table>");
}

QString levelTable()
{
    QMap<QString, QStringList> levels;
    for (const PBCommand &row : pbCommands)
        levels[levelText(row)].append(QString::fromUtf8(row.name));
    QString html =
        QStringLiteral("<table class=\"grid\" width=\"100%\" cellspacing=\"0\" cellpadding=\"4\">"
                       "<thead><tr><th width=\"18%\">Level</th><th width=\"14%\">Variables</th>"
                       "<th>For example</th></tr></thead>");
    for (auto it = levels.cbegin(); it != levels.cend(); ++it) {
        QStringList examples = it.value().mid(0, 4);
        for (QString &name : examples)
            name = QStringLiteral("<code>%1</code>").arg(name.toHtmlEscaped());
        html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td></tr>")
                    .arg(it.key().toHtmlEscaped())
                    .arg(it.value().size())
                    .arg(examples.join(QStringLiteral(", ")));
    }
    return html + QStringLiteral("</table>");
}

int countRows(bool (*pick)(const PBCommand &))
{
    int count = 0;
    for (const PBCommand &row : pbCommands)
        count += pick(row) ? 1 : 0;
    return count;
}

// The handbook's prose comes from docs/handbook.html; its tables from the
// catalogue, so they can never disagree with what the program decodes.
QString handbookHtml(QString html, const QString &version)
{
    const int bitRows =
        countRows([](const PBCommand &row) { return row.factor_std == 0 && row.factor_ext == 0; });
    const int readOnly = countRows([](const PBCommand &row) { return row.readonly; });

    html.replace(QLatin1String("@VERSION@"), version.toHtmlEscaped());
    html.replace(QLatin1String("@COUNT@"), QString::number(pbCommandCount));
    html.replace(QLatin1String("@FIRST@"), addressText(pbCommands[0].pbID));
    html.replace(QLatin1String("@LAST@"), addressText(pbCommands[pbCommandCount - 1].pbID));
    html.replace(QLatin1String("@BITROWS@"), QString::number(bitRows));
    html.replace(QLatin1String("@READONLY@"), QString::number(readOnly));
    html.replace(QLatin1String("@LEVELS@"), levelTable());
    html.replace(QLatin1String("@UNITS@"), unitTable());
    html.replace(QLatin1String("@VARIABLES@"), variableTable());
    return html;
}

// Pictures are shown at their own size, or narrowed to the text column.
QString sizeScreenshots(QString html, const QMap<QString, QImage> &shots)
{
    static const QRegularExpression img(QStringLiteral("<img src=\"screenshot:([\\w-]+)\">"));
    QString out;
    qsizetype last = 0;
    for (auto it = img.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QImage shot = shots.value(match.captured(1));
        const QSizeF size = QSizeF(shot.size()) / shot.devicePixelRatio();
        const double scale = std::min(1.0, columnWidthCss() / size.width());
        out += html.mid(last, match.capturedStart() - last);
        // Both sides given: the layout would otherwise reserve the height
        // of the unscaled picture.
        out += QStringLiteral("<img src=\"screenshot:%1\" width=\"%2\" height=\"%3\">")
                   .arg(match.captured(1))
                   .arg(qRound(size.width() * scale))
                   .arg(qRound(size.height() * scale));
        last = match.capturedEnd();
    }
    return out + html.mid(last);
}

// The offscreen platform says on every shown window that it cannot pass
// size hints on; that is expected here and only clutters the build output.
void quietOffscreen(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: make-docs <manual.html> <handbook.html> <manual.pdf> "
                             "<handbook.pdf> <version>\n");
        return 2;
    }
    // The files as named from where the program was started: it works in
    // its own folder below.
    QString files[4];
    for (int i = 0; i < 4; ++i)
        files[i] = QFileInfo(QString::fromLocal8Bit(argv[i + 1])).absoluteFilePath();
    // Headless, never the user's stored link settings in a picture, and
    // nothing of the pictures' made-up session in the user's journals.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(config.filePath(QStringLiteral("data"))));
    // A screen large enough for every window at its own size: windows are
    // fitted to the screen they open on, and the offscreen platform's own
    // is small.
    const QString screen = config.filePath(QStringLiteral("screen.json"));
    QFile screenFile(screen);
    if (screenFile.open(QIODevice::WriteOnly))
        screenFile.write(R"({"screens": [{"name": "docs", "x": 0, "y": 0, "width": 3840,
                            "height": 2400, "logicalDpi": 96, "logicalBaseDpi": 96,
                            "dpr": 1}]})");
    screenFile.close();
    // Named relative to the folder it is in: the platform's arguments are
    // separated by colons, which cut a Windows path after its drive letter.
    QDir::setCurrent(config.path());
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=screen.json");
    // Twice the pixels, so the pictures stay sharp in print.
    qputenv("QT_SCALE_FACTOR", "2");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(config.path()));
    qInstallMessageHandler(quietOffscreen);
    QApplication app(argc, argv);

    const QString &manualPdf = files[2];
    const QString &handbookPdf = files[3];
    const QString version = QString::fromLocal8Bit(argv[5]);

    QString manual;
    QString handbook;
    for (const auto &[path, text] :
         {std::pair{files[0], &manual}, std::pair{files[1], &handbook}}) {
        QFile source(path);
        if (!source.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "make-docs: cannot read %s\n", qPrintable(path));
            return 1;
        }
        *text = QString::fromUtf8(source.readAll());
    }
    manual.replace(QLatin1String("@VERSION@"), version.toHtmlEscaped());

    QMap<QString, QImage> shots;
    shots.insert(QStringLiteral("main-window"), mainWindowShot());
    shots.insert(QStringLiteral("interface-dialog"), interfaceDialogShot());
    shots.insert(QStringLiteral("command-builder"), commandBuilderShot());

    {
        Book book(manualPdf, QStringLiteral("Vandrel User Manual"), version);
        for (auto it = shots.cbegin(); it != shots.cend(); ++it)
            book.addImage(it.key(), it.value());
        book.setHtml(sizeScreenshots(manual, shots));
        if (!book.write()) {
            std::fprintf(stderr, "make-docs: cannot write %s\n", argv[3]);
            return 1;
        }
    }
    {
        Book book(handbookPdf, QStringLiteral("PB Handbook"), version);
        book.setHtml(handbookHtml(handbook, version));
        if (!book.write()) {
            std::fprintf(stderr, "make-docs: cannot write %s\n", argv[4]);
            return 1;
        }
    }
    return 0;
}
