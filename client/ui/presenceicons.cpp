#include "presenceicons.h"

#include <QListWidgetItem>
#include <QPainter>
#include <QPixmap>

namespace PresenceIcons {

namespace {

QPixmap drawn(PresenceState state, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 16.0;
    const QRectF disc(2 * unit, 2 * unit, 12 * unit, 12 * unit);
    static const QColor Fill[] = {QColor(46, 160, 67), QColor(230, 162, 20), QColor(207, 34, 46)};
    painter.setPen(QPen(Fill[int(state)].darker(140), unit));
    painter.setBrush(Fill[int(state)]);
    painter.drawEllipse(disc);
    painter.setPen(QPen(Qt::white, 1.6 * unit, Qt::SolidLine, Qt::RoundCap));
    if (state == PresenceState::Away) {
        // A clock's hands.
        const QPointF centre = disc.center();
        painter.drawLine(centre, centre + QPointF(0, -3.8 * unit));
        painter.drawLine(centre, centre + QPointF(2.8 * unit, 0));
    } else if (state == PresenceState::Busy) {
        painter.drawLine(QPointF(5 * unit, 8 * unit), QPointF(11 * unit, 8 * unit));
    }
    return pixmap;
}

} // namespace

QIcon icon(PresenceState state)
{
    // Drawn once: the user list puts them on its rows at every refresh.
    static const auto icons = [] {
        QList<QIcon> icons;
        for (PresenceState drawnState : {PresenceState::Available, PresenceState::Away, PresenceState::Busy}) {
            QIcon icon;
            for (int size : {16, 32})
                icon.addPixmap(drawn(drawnState, size));
            icons.append(icon);
        }
        return icons;
    }();
    return icons.at(int(state));
}

QString toolTip(const QString &name, const Presence &presence)
{
    QString tip = QStringLiteral("<b>%1</b> – %2").arg(name.toHtmlEscaped(), Presence::name(presence.state));
    if (!presence.text.isEmpty())
        tip += QStringLiteral("<br>") + presence.text.toHtmlEscaped();
    return tip;
}

void show(QListWidgetItem *item, const std::optional<Presence> &presence)
{
    if (!presence) {
        item->setIcon({});
        item->setToolTip({});
        return;
    }
    item->setIcon(icon(presence->state));
    item->setToolTip(toolTip(item->text(), *presence));
}

} // namespace PresenceIcons
