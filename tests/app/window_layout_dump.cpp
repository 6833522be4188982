// Builds the program's windows on the offscreen platform and prints, for every control, where it
// sits and in which face and size its text is drawn: one line each, in a fixed order.
// With --fonts-without-desktop-rules it first reads the fonts as a run whose windows nobody sees.

#include "app/font_substitutes.h"
#include "app/kestrin_app.h"
#include "app/kestrin_form.h"
#include "link/client_socket_form.h"
#include "upload/progress_form.h"

#include <QFontInfo>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

void print_controls(const QWidget& window)
{
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        const QRect place = control->geometry();
        const QFontInfo face(control->font());
        std::printf("%s %s %s %d,%d %dx%d %s %dpx\n", qPrintable(window.objectName()),
                    control->metaObject()->className(), qPrintable(control->objectName()),
                    place.x(), place.y(), place.width(), place.height(), qPrintable(face.family()),
                    face.pixelSize());
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--fonts-without-desktop-rules") == 0)
        read_fonts_without_desktop_rules();
    KestrinApplication app(argc, argv);
    KestrinWindows windows;
    print_controls(*windows.KestrinForm);
    print_controls(*windows.ProgressForm);
    print_controls(*windows.ClientSocketForm);
    return 0;
}
