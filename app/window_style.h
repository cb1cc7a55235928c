#pragma once

// The look of every window: the platform's style (Fusion where the desktop
// names none) with two corrections that it makes at any font size and
// scale:
//  - a group box's title sits inside its frame, at the top left, instead of
//    above it, so each box reads as one piece and its frame spans the rows
//    it stands beside;
//  - a push button leaves room around its text, so a long caption never
//    touches the button's edges.

#include <QProxyStyle>

class WindowStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Wraps the style of that name (QStyleFactory keys, case-insensitive).
    explicit WindowStyle(const QString &baseKey);

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                         SubControl subControl, const QWidget *widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override;
};
