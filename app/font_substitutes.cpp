#include "app/font_substitutes.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <fontconfig/fontconfig.h>

#include <algorithm>

namespace {

// The font folders and caches of a Debian system and of its user, and those of the desktop's rules
// that decide where the windows' text ends: slight hinting and anti-aliasing, which keep each
// glyph's advance, and the sans-serif face that a family without a face of its own falls back to
// (the menus' default font).
constexpr char kFontFoldersAlone[] = R"(<?xml version="1.0"?>
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <dir prefix="xdg">fonts</dir>
  <dir>~/.fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <cachedir>~/.fontconfig</cachedir>
  <match target="pattern"><edit name="hintstyle" mode="append"><const>hintslight</const></edit></match>
  <match target="pattern"><edit name="antialias" mode="append"><bool>true</bool></edit></match>
  <match target="pattern">
    <test qual="all" name="family" compare="not_eq"><string>sans-serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>serif</string></test>
    <test qual="all" name="family" compare="not_eq"><string>monospace</string></test>
    <edit name="family" mode="append_last"><string>sans-serif</string></edit>
  </match>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>
</fontconfig>
)";

// A caption never shrinks below this character height, whatever its room.
constexpr int kSmallestPixelHeight = 7;

bool is_centred(const QLabel& label)
{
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
    if (font.pixelSize() < 0)
        font.setPixelSize(QFontInfo(font).pixelSize());
    bool shrunk = false;
    while (QFontMetrics(font).horizontalAdvance(caption) > room &&
           font.pixelSize() > kSmallestPixelHeight) {
        font.setPixelSize(font.pixelSize() - 1);
        shrunk = true;
    }
    if (!shrunk)
        return;
    control.setFont(font);
    if (auto* label = qobject_cast<QLabel*>(&control); label && !is_centred(*label))
        label->adjustSize();
}

} // namespace

// Made current before Qt asks fontconfig for anything, so that Qt's own initialisation finds a
// configuration loaded and reads no other.
void read_fonts_without_desktop_rules()
{
    FcConfig* config = FcConfigCreate();
    if (!config)
        return;
    if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kFontFoldersAlone),
                                       FcTrue) &&
        FcConfigBuildFonts(config))
        FcConfigSetCurrent(config);
    FcConfigDestroy(config);
}

void install_font_substitutes()
{
    QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
    QFont::insertSubstitution("Courier New", "Liberation Mono");
    QFont::insertSubstitutions("Comic Sans MS", {"Comic Neue", "Liberation Sans"});
}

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
