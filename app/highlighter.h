#pragma once

#include "log/line_colour.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

// Text colour of a style on a background (style_rgb); without one, on the
// base colour of the application's palette. The formats set nothing else.
QColor style_colour(Style style, const QColor &background);
QColor style_colour(Style style);
QTextCharFormat style_format(Style style);

// Colours each line by its rules: the lines of the log view as it draws
// them, or the blocks of a document when its parent is one.
class LogHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    const QList<Rule> &rules() const { return m_rules; }
    // A rule has been cut off on some line and is no longer applied.
    bool too_costly() const { return m_colourer.cutOff(); }
    // The colours of one line, later spans winning where they overlap.
    QList<Span> colour_line(const QString &text);

signals:
    // Emitted once, at the first cut-off.
    void tooCostly();

protected:
    // parent: the log view, or a document to colour.
    LogHighlighter(QObject *parent, const QList<Rule> &rules);
    void highlightBlock(const QString &text) override;
    void block_highlighter(const QString &text);

private:
    QList<Rule> m_rules;
    LineColourer m_colourer;
};

// The three highlighters colour what the log view draws; given a document as
// parent they attach to it and colour all of it at the next pass of the event
// loop, or at once on rehighlight().

// The standard colouring.
class SyntaxHighlighter : public LogHighlighter
{
    Q_OBJECT

public:
    explicit SyntaxHighlighter(QObject *parent);
};

// The operator's filter: grey lines with the first match black.
class FilterHighlighter : public LogHighlighter
{
    Q_OBJECT

public:
    FilterHighlighter(QObject *parent, const QString &regex);
};

// All black.
class NoHighlighter : public LogHighlighter
{
    Q_OBJECT

public:
    explicit NoHighlighter(QObject *parent);
};
