/*
 * Builds the borderless start-up window and keeps it on screen until loading is reported finished.
 * ShowProgress shortens a text, paints it at once and emits the text as shown. LoadingDone only
 * sets a flag. The one-second timer started in the constructor polls that flag, so the window
 * closes at the first tick after it, up to about a second later. Because the window deletes itself
 * on close, its pointer must not be used after that tick.
 */
#include "NDClientSplashForm.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

namespace {

constexpr int MaxProgressLength = 30;
const QString Ellipsis = QStringLiteral("...");

// Makes an 11-pixel black-on-white label. Auto-fill paints the white window colour behind the
// text, so the label stands out where it lies over the splash picture.
QLabel *makeTextLabel(QWidget *parent, const QString &objectName, const QString &text, const QRect &geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setGeometry(geometry);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    return label;
}

} // namespace

TFormSplash::TFormSplash(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("FormSplash"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Only the connection manager window ends the program when it closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(302, 102);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/splash/splash.bmp")));
    Image1->setGeometry(1, 1, 300, 100);

    Label1 = makeTextLabel(this, QStringLiteral("Label1"), QStringLiteral("Caricamento in corso..."),
                           QRect(95, 68, 192, 13));
    // Label1 shrinks to its fixed text, while LabelTesto keeps its 192-pixel width for the
    // changing progress texts.
    Label1->adjustSize();
    LabelTesto = makeTextLabel(this, QStringLiteral("LabelTesto"), QStringLiteral("Inizio caricamento."),
                               QRect(95, 83, 192, 13));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TFormSplash::Timer1Timer);
    Timer1->start();

    show();
}

QString TFormSplash::shortenedProgress(const QString &text)
{
    if (text.size() <= MaxProgressLength)
        return text;
    // Keeps the last 27 characters after the three dots, so the result is exactly 30 characters
    // long. For example, a 45-character path loses its first 18 characters. A text of exactly 30
    // characters is returned unchanged by the test above.
    return Ellipsis + text.right(MaxProgressLength - Ellipsis.size());
}

void TFormSplash::ShowProgress(const QString &text)
{
    const QString shown = shortenedProgress(text);
    LabelTesto->setText(shown);
    // Loading runs before the event loop: let the window paint the new text.
    LabelTesto->repaint();
    // Paint events are handled here without a running event loop. User input stays queued, so
    // clicks cannot act while loading goes on.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    emit progressShown(shown);
}

void TFormSplash::LoadingDone()
{
    m_loadingDone = true;
}

void TFormSplash::Timer1Timer()
{
    // Until LoadingDone has been called, each tick does nothing and the window stays up.
    if (!m_loadingDone)
        return;
    // Stopping the timer keeps further ticks from reaching a window that is already closing and
    // waiting to be deleted.
    Timer1->stop();
    hide();
    close();
}
