#include "app/font_substitutes.h"

// Windows has the faces the layout names, and its own font rules: nothing to read or substitute.
void read_fonts_without_desktop_rules() {}

void install_font_substitutes() {}
