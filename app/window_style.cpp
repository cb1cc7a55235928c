#include "app/window_style.h"

#include <QPainter>
#include <QStyleOption>

namespace
{

// A titled, framed group box that is not checkable: the ones whose title
// this style places.
const QStyleOptionGroupBox *titledBox(const QStyleOption *option)
{
    const auto *box = qstyleoption_cast<const QStyleOptionGroupBox *>(option);
    if (!box || box->text.isEmpty() || (box->features & QStyleOptionFrame::Flat) ||
        (box->subControls & QStyle::SC_GroupBoxCheckBox))
        return nullptr;
    return box;
}

// Space between the frame and its title, in the box's own font.
int titleInset(const QFontMetrics &metrics)
{
    return std::max(4, metrics.height() / 2);
}

} // namespace

WindowStyle::WindowStyle(const QString &baseKey) : QProxyStyle(baseKey) {}

QRect WindowStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                  SubControl subControl, const QWidget *widget) const
{
    const QStyleOptionGroupBox *box = control == CC_GroupBox ? titledBox(option) : nullptr;
    if (!box)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    const QRect frame = option->rect;
    const int inset = titleInset(box->fontMetrics);
    const QRect label(frame.left() + inset, frame.top() + inset / 2,
                      box->fontMetrics.horizontalAdvance(box->text) + 2, box->fontMetrics.height());
    switch (subControl) {
    case SC_GroupBoxFrame:
        return frame;
    case SC_GroupBoxLabel:
        return label;
    case SC_GroupBoxContents:
        // The box's layout adds its own margins inside this.
        return QRect(frame.left(), label.bottom() + 1, frame.width(),
                     frame.bottom() - label.bottom());
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

void WindowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                QPainter *painter, const QWidget *widget) const
{
    if (element != PE_FrameGroupBox ||
        (qstyleoption_cast<const QStyleOptionFrame *>(option) &&
         (qstyleoption_cast<const QStyleOptionFrame *>(option)->features &
          QStyleOptionFrame::Flat))) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The whole rectangle, title included: a soft outline and a faint shade
    // that deepens for a box inside a box.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(option->palette.color(QPalette::Window).darker(140), 1));
    painter->setBrush(QColor(0, 0, 0, 10));
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    painter->restore();
}

QSize WindowStyle::sizeFromContents(ContentsType type, const QStyleOption *option,
                                    const QSize &size, const QWidget *widget) const
{
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type != CT_PushButton)
        return result;
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    if (!button || button->text.isEmpty())
        return result;
    // Room of about one character on each side of the text.
    const int pad = button->fontMetrics.averageCharWidth();
    const int needed = size.width() + 2 * pad +
                       2 * proxy()->pixelMetric(PM_ButtonMargin, option, widget) / 2 +
                       2 * proxy()->pixelMetric(PM_DefaultFrameWidth, option, widget);
    result.setWidth(std::max(result.width(), needed));
    return result;
}
