/*
 * Builds the borderless splash with two pictures stacked at its origin. It then reads the brand
 * from the configuration and, according to it, sets the captions of the main, progress and
 * connection windows, hides the other brand's picture and shows the splash for a fixed, blocking
 * pause. A click on OrvalleImage hides the splash. Each TImage decodes its resource only when it
 * is first shown.
 */
#include "app/splash_form.h"

#include "app/config_reader.h"
#include "app/event_pump.h"
#include "app/kestrin_form.h"
#include "link/client_socket_form.h"
#include "upload/progress_form.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>

#include <utility>

namespace {

constexpr int kTalmontBrand = 0;
constexpr int kZenwickBrand = 100;
constexpr int kSplashMs = 600;

TImage* make_image(QWidget* parent, const char* name, const char* resource, int width, int height)
{
    auto* image = new TImage(resource, parent);
    image->setObjectName(name);
    image->setScaledContents(true);
    // Both pictures start at the window's origin, so the one left visible fills the window sized
    // for it.
    image->setGeometry(0, 0, width, height);
    return image;
}

} // namespace

TImage::TImage(QString resource, QWidget* parent) : QLabel(parent), resource_(std::move(resource))
{
}

void TImage::showEvent(QShowEvent* event)
{
    // Only the first show decodes the resource; later shows keep the pixmap already set.
    if (pixmap().isNull())
        setPixmap(QPixmap(resource_));
    QLabel::showEvent(event);
}

void TImage::mousePressEvent(QMouseEvent* event)
{
    QLabel::mousePressEvent(event);
    emit clicked();
}

TSplashForm::TSplashForm(TKestrinForm* main, TProgressForm* progress,
                         TClientSocketForm* clientSocket)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("SplashForm");
    ZenwickImage = make_image(this, "ZenwickImage", ":/zenwick.png", 800, 700);
    OrvalleImage = make_image(this, "OrvalleImage", ":/orvalle.jpg", 600, 400);
    connect(OrvalleImage, &TImage::clicked, this, &TSplashForm::OrvalleImageClick);
    ApplyBrand(main, progress, clientSocket);
}

void TSplashForm::OrvalleImageClick()
{
    hide();
}

void TSplashForm::ApplyBrand(TKestrinForm* main, TProgressForm* progress,
                             TClientSocketForm* clientSocket)
{
    const std::optional<int> brand = read_brand_number(kConfigFileName);
    // With no brand read, nothing changes: the captions keep their designed text and the splash is
    // never shown.
    if (!brand)
        return;
    if (*brand == kTalmontBrand) {
        main->setWindowTitle("Talmont :- Kestrin");
        progress->setWindowTitle("Talmont :- File Upload Progress");
        clientSocket->setWindowTitle("Talmont :- Ethernet Connection");
        ZenwickImage->hide();
        ShowFor600Ms(600, 400);
    } else if (*brand == kZenwickBrand) {
        main->setWindowTitle("Zenwick :- Kestrin");
        progress->setWindowTitle("Zenwick :- File Upload Progress");
        clientSocket->setWindowTitle("Zenwick :- Ethernet Connection");
        OrvalleImage->hide();
        ShowFor600Ms(800, 700);
    } else {
        // Any other number sets plain captions on the main and progress windows only, leaves the
        // connection window's caption as it was, and shows no splash.
        main->setWindowTitle("Kestrin");
        progress->setWindowTitle("Kestrin");
    }
}

void TSplashForm::ShowFor600Ms(int width, int height)
{
    setFixedSize(width, height);
    // Centres the window on the primary screen's available area. With no screen, the window stays
    // where it is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    show();
    // show() comes first, then the kSplashMs pause, with events pumped on both sides of it.
    pump_events();
    sleep_ms(kSplashMs);
    pump_events();
}
