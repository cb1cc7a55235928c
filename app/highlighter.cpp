#include "app/highlighter.h"

#include <QTextDocument>

#include <array>

QColor style_colour(Style style)
{
    return QColor::fromRgb(QRgb(0xFF000000u | style_rgb(style)));
}

QTextCharFormat style_format(Style style)
{
    QTextCharFormat format;
    format.setForeground(style_colour(style));
    return format;
}

LogHighlighter::LogHighlighter(QObject *parent, const QList<Rule> &rules)
    : QSyntaxHighlighter(parent), m_rules(rules), m_colourer(rules)
{
    if (auto *document = qobject_cast<QTextDocument *>(parent))
        setDocument(document);
}

QList<Span> LogHighlighter::colour_line(const QString &text)
{
    const bool wasCutOff = m_colourer.cutOff();
    const QList<Span> spans = m_colourer.colour(text);
    if (!wasCutOff && m_colourer.cutOff())
        emit tooCostly();
    return spans;
}

void LogHighlighter::highlightBlock(const QString &text)
{
    block_highlighter(text);
}

void LogHighlighter::block_highlighter(const QString &text)
{
    static const std::array<QTextCharFormat, 6> formats = {
        style_format(Style::Time),    style_format(Style::Command), style_format(Style::Value),
        style_format(Style::Warning), style_format(Style::Note),    style_format(Style::Filter),
    };
    const QList<Span> spans = colour_line(text);
    for (const Span &span : spans)
        setFormat(static_cast<int>(span.start), static_cast<int>(span.length),
                  formats[static_cast<size_t>(span.style)]);
}

SyntaxHighlighter::SyntaxHighlighter(QObject *parent) : LogHighlighter(parent, standard_rules()) {}

FilterHighlighter::FilterHighlighter(QObject *parent, const QString &regex)
    : LogHighlighter(parent, filter_rules(regex))
{
}

NoHighlighter::NoHighlighter(QObject *parent) : LogHighlighter(parent, plain_rules()) {}
