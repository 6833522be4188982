#include "app/font_substitutes.h"

#include <QFont>
#include <QStringList>

#include <fontconfig/fontconfig.h>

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
