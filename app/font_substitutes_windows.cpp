#include "app/font_substitutes.h"

#include <QFont>
#include <QStringList>

// Windows has the faces the layout names, and its own font rules: nothing to read.
void read_fonts_without_desktop_rules() {}

// A substitute is drawn only where a face is missing. MS Sans Serif is a bitmap font on Windows,
// which Qt does not draw; Windows' own substitute for it is its outline twin, Microsoft Sans
// Serif. A system without the Windows faces (Wine) gets the free faces of the same metrics that
// the Linux build draws with, where it has them.
void install_font_substitutes()
{
    QFont::insertSubstitutions("MS Sans Serif", {"Microsoft Sans Serif", "Liberation Sans"});
    QFont::insertSubstitutions("Courier New", {"Liberation Mono"});
    QFont::insertSubstitutions("Comic Sans MS", {"Comic Neue", "Liberation Sans"});
}
