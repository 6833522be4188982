#pragma once
// Fonts that fit the designed layout.
//
// The windows are laid out in pixels for three Windows faces: MS Sans Serif (the windows' text),
// Courier New (the terminal view) and Comic Sans MS (the headings and the progress window).
// Linux has none of them, and its usual fallback is wider, so captions would be clipped in their
// fixed places. At start each face is mapped to a free face of about the same metrics:
//
//   MS Sans Serif  -> Liberation Sans                  (Debian package fonts-liberation)
//   Courier New    -> Liberation Mono                  (fonts-liberation)
//   Comic Sans MS  -> Comic Neue, then Liberation Sans (fonts-comic-neue)
//
// Where a substitute is still wider than the place the layout gives a caption, that control's
// font shrinks a pixel at a time until the caption fits; the text itself never changes. The room
// of a caption is
//   - a button's or a check box's contents, as the style draws them;
//   - a centred label's own box;
//   - for any other label, the width up to the next control on its row that will be shown, or up
//     to its parent's right edge.
//
// Windows that nobody sees (an unattended run on the offscreen platform) need the fonts for their
// metrics, but not the desktop's thirty-odd files of font rules, which fontconfig reads at every
// start: a third of a flashing unit's start-up. They take the system's and the user's font
// folders through the same caches, with only the few rules that decide where text ends, and are
// laid out to the pixel as the desktop lays them out.
//
// On Windows the faces are the system's own: nothing is read, and a substitute is drawn only
// where a face is missing: Microsoft Sans Serif for the bitmap MS Sans Serif, which Qt does not
// draw (Windows' own substitute), and the free faces above on a system without the Windows faces
// (Wine).
//
//   read_fonts_without_desktop_rules()   before the application object; the desktop's rules
//                                         stay in force when the fonts cannot be read this way.
//   install_font_substitutes()   once, before the windows are built.
//   fit_captions(window)         once the window's controls are laid out.

class QWidget;

void read_fonts_without_desktop_rules();

void install_font_substitutes();

void fit_captions(QWidget& window);
