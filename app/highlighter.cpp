/*
 * Gives each style a text colour for a background and applies those colours as character formats
 * to lines. style_colour works out all six colours at once for one background and keeps them per
 * thread until the background's RGB changes. LogHighlighter runs its LineColourer over each line,
 * either when a caller asks through colour_line or, attached to a document, through
 * highlightBlock, and reports the first cut-off through tooCostly. The three subclasses differ
 * only in the rule list they hand over.
 */
#include "app/highlighter.h"

#include <QGuiApplication>
#include <QPalette>
#include <QTextDocument>

#include <array>

QColor style_colour(Style style, const QColor &background)
{
    // Worked out once for each background: the view asks at every run of
    // colour it draws.
    constexpr quint32 none = 0xFF000000u;
    // The mask below keeps only 24 bits, so a masked background can never equal 0xFF000000 and the
    // first call always fills the cache.
    thread_local quint32 cachedBackground = none;
    thread_local std::array<QColor, 6> cached;
    const quint32 rgb = background.rgb() & 0xFFFFFFu;
    // All six colours are rebuilt together, so a cache hit never mixes colours of two backgrounds.
    if (rgb != cachedBackground) {
        for (std::size_t i = 0; i < cached.size(); ++i)
            cached[i] = QColor::fromRgb(QRgb(0xFF000000u | style_rgb(Style(i), rgb)));
        cachedBackground = rgb;
    }
    return cached[std::size_t(style)];
}

QColor style_colour(Style style)
{
    return style_colour(style, QGuiApplication::palette().color(QPalette::Base));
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
    // Any other parent gets no document: its lines are coloured only when colour_line is called.
    if (auto *document = qobject_cast<QTextDocument *>(parent))
        setDocument(document);
}

QList<Span> LogHighlighter::colour_line(const QString &text)
{
    const bool wasCutOff = m_colourer.cutOff();
    const QList<Span> spans = m_colourer.colour(text);
    // Only the change from not cut off to cut off emits, so later lines with the rule cut off stay
    // silent.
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
    // For the palette in use now: it may have changed since the last block.
    const std::array<QTextCharFormat, 6> formats = {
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
