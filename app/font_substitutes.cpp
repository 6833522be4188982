/*
 * Shrinks the font of every shown, captioned label, push button and check box in a window until
 * its caption fits the room the layout gives it. fit_captions picks the controls, and
 * shrink_to_fit measures each caption against caption_room. The room depends on the kind of
 * control: the style's contents rectangle for a button, its own box for a centred label, or the
 * distance to the next sibling on its row for any other label.
 */
#include "app/font_substitutes.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

// A caption never shrinks below this character height, whatever its room.
constexpr int kSmallestPixelHeight = 7;

bool is_centred(const QLabel& label)
{
    // Right alignment counts here too, so only a left-aligned label measures its room up to its
    // neighbour.
    return (label.alignment() & (Qt::AlignHCenter | Qt::AlignRight)) != 0;
}

// The left edge of the nearest control right of `control` on its row that will be shown, or the
// parent's right edge.
int right_limit(const QWidget& control)
{
    const QWidget* parent = control.parentWidget();
    int limit = parent->width();
    const QRect own = control.geometry();
    for (const QObject* object : parent->children()) {
        const auto* sibling = qobject_cast<const QWidget*>(object);
        if (!sibling || sibling == &control || !sibling->isVisibleTo(parent))
            continue;
        const QRect other = sibling->geometry();
        // Rows overlap when vertical spans meet: own 10..30 and other 25..45 share a row.
        const bool sameRow = other.top() <= own.bottom() && other.bottom() >= own.top();
        if (sameRow && other.left() > own.left())
            limit = std::min(limit, other.left());
    }
    return limit;
}

QRect button_contents(const QAbstractButton& button)
{
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const bool checkBox = qobject_cast<const QCheckBox*>(&button) != nullptr;
    return button.style()->subElementRect(
        checkBox ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, &button);
}

int caption_room(const QWidget& control)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
        return button_contents(*button).width();
    // fit_captions passes only labels and buttons, so anything that is not a button is a label.
    const auto& label = static_cast<const QLabel&>(control);
    if (is_centred(label))
        return label.contentsRect().width();
    return right_limit(label) - label.x();
}

QString caption_of(const QWidget& control)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
        return button->text();
    return static_cast<const QLabel&>(control).text();
}

void shrink_to_fit(QWidget& control)
{
    const QString caption = caption_of(control);
    const int room = caption_room(control);
    QFont font = control.font();
    // A font set in points reports a pixel size of -1; the real pixel size is taken so the loop
    // can step it down.
    if (font.pixelSize() < 0)
        font.setPixelSize(QFontInfo(font).pixelSize());
    bool shrunk = false;
    // Stops at 7 pixels even if the caption is still too wide; a 13-pixel caption that fits at 10
    // takes three steps.
    while (QFontMetrics(font).horizontalAdvance(caption) > room &&
           font.pixelSize() > kSmallestPixelHeight) {
        font.setPixelSize(font.pixelSize() - 1);
        shrunk = true;
    }
    // An untouched control keeps the font it inherits.
    if (!shrunk)
        return;
    control.setFont(font);
    // A left-aligned label is resized to its smaller text; a centred one keeps its box.
    if (auto* label = qobject_cast<QLabel*>(&control); label && !is_centred(*label))
        label->adjustSize();
}

} // namespace

void fit_captions(QWidget& window)
{
    for (QWidget* control : window.findChildren<QWidget*>()) {
        const bool captioned = qobject_cast<QLabel*>(control) ||
                               qobject_cast<QPushButton*>(control) ||
                               qobject_cast<QCheckBox*>(control);
        if (captioned && control->isVisibleTo(&window) && !caption_of(*control).isEmpty())
            shrink_to_fit(*control);
    }
}
