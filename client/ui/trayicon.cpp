/*
 * Shows the program in the system tray with a badge and a tooltip that count the unread lines. The
 * count is read from the Notifier's total and redrawn on each unreadChanged. Without a tray the
 * constructor returns early: m_menu and m_tray stay null and nothing is connected. picture and
 * toolTip are static and depend only on their arguments.
 */
#include "trayicon.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "notifier.h"

namespace {

constexpr int PictureSize = 64;
const QColor BadgeColor(210, 30, 30);

} // namespace

TrayIcon::TrayIcon(const Notifier &notifier, const QIcon &programIcon, QAction *showAction, QMenu *presenceMenu,
                   const QList<QAction *> &connectionActions, QAction *quitAction, QObject *parent)
    : QObject(parent), m_notifier(notifier), m_programIcon(programIcon)
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;

    // The menu is created first; m_tray, declared after it, is destroyed before it.
    m_menu = std::make_unique<QMenu>();
    m_menu->addAction(showAction);
    if (presenceMenu)
        m_menu->addMenu(presenceMenu);
    m_menu->addSeparator();
    m_menu->addActions(connectionActions);
    m_menu->addSeparator();
    m_menu->addAction(quitAction);

    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click asks for the windows; a double click or a context click does not.
        if (reason == QSystemTrayIcon::Trigger)
            emit showRequested();
    });
    connect(&m_notifier, &Notifier::unreadChanged, this, &TrayIcon::showUnread);
    // Draws the current count before the icon first appears.
    showUnread();
    m_tray->show();
}

TrayIcon::~TrayIcon() = default;

QIcon TrayIcon::picture(const QIcon &programIcon, int unread)
{
    QPixmap pixmap(PictureSize, PictureSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The program's picture is small (19 pixels): drawn to the full size.
    painter.drawPixmap(pixmap.rect(), programIcon.pixmap(PictureSize));
    if (unread > 0) {
        // 150 unread gives "99+".
        const QString number = unread > 99 ? QStringLiteral("99+") : QString::number(unread);
        // A round badge in the lower right corner, widened for more digits.
        const int height = PictureSize * 5 / 8;
        const int width = qMin(PictureSize, height + (number.size() - 1) * height / 3);
        const QRectF badge(PictureSize - width, PictureSize - height, width, height);
        painter.setPen(QPen(Qt::white, 3));
        painter.setBrush(BadgeColor);
        // The inset of half the 3-pixel pen keeps the stroke inside the badge, and a radius of
        // half the height rounds the ends fully.
        painter.drawRoundedRect(badge.adjusted(1.5, 1.5, -1.5, -1.5), height / 2.0, height / 2.0);
        QFont font = painter.font();
        font.setBold(true);
        // Text is 30 pixels for one digit and 20 pixels for longer numbers.
        font.setPixelSize(number.size() == 1 ? height * 3 / 4 : height / 2);
        painter.setFont(font);
        painter.drawText(badge, Qt::AlignCenter, number);
    }
    // The painter must finish before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

QString TrayIcon::toolTip(int unread)
{
    // Negative counts fall to the default branch.
    switch (unread) {
    case 0:
        return QStringLiteral("Tramella");
    case 1:
        return QStringLiteral("Tramella – 1 messaggio non letto");
    default:
        return QStringLiteral("Tramella – %1 messaggi non letti").arg(unread);
    }
}

void TrayIcon::showUnread()
{
    const int unread = m_notifier.totalUnread();
    m_tray->setIcon(picture(m_programIcon, unread));
    m_tray->setToolTip(toolTip(unread));
}
