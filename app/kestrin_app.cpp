#include "app/kestrin_app.h"

#include "app/dialogs.h"
#include "app/font_substitutes.h"
#include "app/kestrin_form.h"
#include "app/splash_form.h"
#include "link/client_socket_form.h"
#include "upload/progress_form.h"

#include <QProgressBar>
#include <QtGlobal>

#include <exception>

// The program takes no platform option of its caller's: an unattended run takes the offscreen
// platform itself (main.cpp) unless its caller names another in the environment.
bool windows_unseen()
{
    if (!unattended_mode())
        return false;
    const QString named = qEnvironmentVariable("QT_QPA_PLATFORM").section(':', 0, 0);
    return named.isEmpty() || named == "offscreen";
}

KestrinWindows::KestrinWindows()
{
    install_font_substitutes();
    KestrinForm = std::make_unique<TKestrinForm>();
    ProgressForm = std::make_unique<TProgressForm>(KestrinForm.get());
    ClientSocketForm = std::make_unique<TClientSocketForm>(KestrinForm.get());
    KestrinForm->ProgressForm = ProgressForm.get();
    KestrinForm->ClientSocketForm = ClientSocketForm.get();
    SplashForm = std::make_unique<TSplashForm>(KestrinForm.get(), ProgressForm.get(),
                                               ClientSocketForm.get());
    KestrinForm->SplashForm = SplashForm.get();
    fit_captions(*KestrinForm);
    fit_captions(*ProgressForm);
    fit_captions(*ClientSocketForm);
    if (windows_unseen())
        PaintNothing();
}

// A progress bar that shows no text decides at every step, from its style's geometry, whether the
// step needs painting: tens of microseconds a block, a third of what a TCP block costs besides its
// pauses. One that shows its value decides from the value alone, and then paints nothing either.
void KestrinWindows::PaintNothing()
{
    for (QWidget* window :
         {static_cast<QWidget*>(KestrinForm.get()), static_cast<QWidget*>(ProgressForm.get()),
          static_cast<QWidget*>(ClientSocketForm.get()), static_cast<QWidget*>(SplashForm.get())})
        window->setUpdatesEnabled(false);
    ProgressForm->FileProgressBar->setFormat("%v");
    ProgressForm->FileProgressBar->setTextVisible(true);
}

KestrinWindows::~KestrinWindows() = default;

KestrinApplication::KestrinApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName("Kestrin");
}

void KestrinApplication::ReportException(const char* message)
{
    if (reporter_)
        reporter_->dialogs().Message(reporter_, message);
    else // the windows are not there yet, or not any more
        make_dialogs()->Message(nullptr, message);
}

bool KestrinApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        ReportException(error.what());
    } catch (...) {
        ReportException("Unknown exception");
    }
    return false;
}
