/*
 * Supplies icons by object name for actions and a status label. A static table maps each known
 * name to a desktop theme icon name and a drawn picture. actionIcon draws that picture once per
 * name with QPainter on a transparent 32-pixel pixmap and caches it. It returns the theme's icon
 * with the drawing as fallback, or the drawing alone when no theme name is given. Names missing
 * from the table get a null icon. The pictures are built from a few helpers, five shared colours
 * and a 1.5-pixel ink pen that is set before each drawing.
 */
#include "actionicons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// One value per drawing. Several names can share one, such as Envelope for both ActionTramella and
// ActionMessaggioPrivato.
enum class Picture {
    Plug, Unplug, Folder, Disk, Download, Gear, Exit, Scissors, Pages, Clipboard, SelectAll, Eraser,
    Balloon, Envelope, Balloons, FileOut, Image, Letter, Quote, Smiley, Send, Window, NewWindow, Info, Person,
    Lock,
};

struct IconEntry
{
    // An empty name means the drawing is always used, with no theme lookup.
    const char *themeName;
    Picture picture;
};

const QHash<QString, IconEntry> &iconTable()
{
    // Built on first use and kept for the program's life. ActionConnect and ActionConnetti share
    // an entry, and so do the two disconnect names.
    static const QHash<QString, IconEntry> table{
        {QStringLiteral("ActionConnect"), {"network-connect", Picture::Plug}},
        {QStringLiteral("ActionConnetti"), {"network-connect", Picture::Plug}},
        {QStringLiteral("ActionDisconnect"), {"network-disconnect", Picture::Unplug}},
        {QStringLiteral("ActionDisconnetti"), {"network-disconnect", Picture::Unplug}},
        {QStringLiteral("ActionApri"), {"document-open", Picture::Folder}},
        {QStringLiteral("ActionSalva"), {"document-save", Picture::Disk}},
        {QStringLiteral("ActionDownloads"), {"folder-download", Picture::Download}},
        {QStringLiteral("ActionOpzioni"), {"preferences-system", Picture::Gear}},
        {QStringLiteral("ActionChiudi"), {"application-exit", Picture::Exit}},
        {QStringLiteral("ActionTaglia"), {"edit-cut", Picture::Scissors}},
        {QStringLiteral("ActionCopia"), {"edit-copy", Picture::Pages}},
        {QStringLiteral("ActionIncolla"), {"edit-paste", Picture::Clipboard}},
        {QStringLiteral("ActionSelezionaTutto"), {"edit-select-all", Picture::SelectAll}},
        {QStringLiteral("ActionCancellaTutto"), {"edit-clear", Picture::Eraser}},
        {QStringLiteral("ActionChat"), {"", Picture::Balloon}},
        {QStringLiteral("ActionTramella"), {"", Picture::Envelope}},
        {QStringLiteral("ActionFinestraChat"), {"", Picture::Window}},
        {QStringLiteral("ActionNuovaFinestra"), {"window-new", Picture::NewWindow}},
        {QStringLiteral("ActionMessaggioPrivato"), {"mail-message-new", Picture::Envelope}},
        {QStringLiteral("ActionChatPrivata"), {"", Picture::Balloons}},
        {QStringLiteral("ActionInvioFile"), {"document-send", Picture::FileOut}},
        {QStringLiteral("ActionInviaImmagine"), {"image-x-generic", Picture::Image}},
        {QStringLiteral("ActionImmaginiCaratteri"), {"", Picture::Letter}},
        {QStringLiteral("ActionProverbio"), {"", Picture::Quote}},
        {QStringLiteral("ActionEmozioni"), {"face-smile", Picture::Smiley}},
        {QStringLiteral("ActionInviaMessagge"), {"mail-send", Picture::Send}},
        {QStringLiteral("ActionTramellaAbout"), {"help-about", Picture::Info}},
        {QStringLiteral("ActionChatPrincipale"), {"", Picture::Person}},
        {QStringLiteral("LabelCifratura"), {"", Picture::Lock}},
    };
    return table;
}

// All picture coordinates below lie in this 32-by-32 square.
constexpr int Size = 32;
const QColor Ink(40, 60, 90);
const QColor Paper(250, 250, 245);
const QColor Accent(60, 130, 200);
const QColor Warm(230, 170, 40);
const QColor Alarm(200, 60, 50);

// Fills r with paper and rules lines every 4 pixels, starting 5 below the top and stopping 2 above
// the bottom, inset 3 from each side. For example, r from y 3 to 23 gets lines at 8, 12, 16 and
// 20.
void drawPage(QPainter &p, const QRectF &r)
{
    p.setBrush(Paper);
    p.drawRect(r);
    for (qreal y = r.top() + 5; y < r.bottom() - 2; y += 4)
        p.drawLine(QPointF(r.left() + 3, y), QPointF(r.right() - 3, y));
}

// A rounded box with a tail at its lower left. simplified() merges the tail into the box, so no
// outline is drawn across the join.
void drawBalloon(QPainter &p, const QRectF &r, const QColor &fill)
{
    QPainterPath path;
    path.addRoundedRect(r, 5, 5);
    path.moveTo(r.left() + 5, r.bottom() - 1);
    path.lineTo(r.left() + 3, r.bottom() + 6);
    path.lineTo(r.left() + 12, r.bottom() - 1);
    p.setBrush(fill);
    p.drawPath(path.simplified());
}

void drawEnvelope(QPainter &p, const QRectF &r)
{
    p.setBrush(Paper);
    p.drawRect(r);
    // The flap is a V from the two top corners down to 2 pixels below the centre.
    p.drawPolyline(QPolygonF{r.topLeft(), QPointF(r.center().x(), r.center().y() + 2), r.topRight()});
}

// Draws the shaft, then two 7-pixel head strokes from the tip. They lie 30 degrees either side of
// the direction pointing back along the shaft.
void drawArrow(QPainter &p, QPointF from, QPointF to)
{
    p.drawLine(from, to);
    const QLineF shaft(to, from);
    for (qreal angle : {30.0, -30.0}) {
        QLineF head = QLineF::fromPolar(7, shaft.angle() + angle);
        head.translate(to);
        p.drawLine(head);
    }
}

// Connected: a blue body, with the socket at x 20 meeting the prongs that end at 20. Unplugged: a
// red body, with the socket moved to 23, leaving a 3-pixel gap.
void drawPlug(QPainter &p, bool connected)
{
    p.setBrush(connected ? Accent : Alarm);
    p.drawRoundedRect(QRectF(4, 11, 11, 10), 2, 2);
    p.drawLine(QPointF(15, 13), QPointF(20, 13));
    p.drawLine(QPointF(15, 19), QPointF(20, 19));
    p.drawLine(QPointF(1, 16), QPointF(4, 16));
    const qreal socket = connected ? 20 : 23;
    p.drawRoundedRect(QRectF(socket, 10, 8, 12), 2, 2);
    p.drawLine(QPointF(socket + 8, 16), QPointF(31, 16));
}

// Each case sets the brush and pen it needs. The ink pen from drawnIcon stays in effect until a
// case replaces it.
void drawPicture(QPainter &p, Picture picture)
{
    switch (picture) {
    case Picture::Plug:
        drawPlug(p, true);
        break;
    case Picture::Unplug:
        drawPlug(p, false);
        break;
    case Picture::Folder: {
        p.setBrush(Warm);
        p.drawPolygon(QPolygonF{{3, 8}, {12, 8}, {15, 11}, {29, 11}, {29, 26}, {3, 26}});
        break;
    }
    case Picture::Disk:
        p.setBrush(Accent);
        p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
        p.setBrush(Paper);
        p.drawRect(QRectF(9, 4, 14, 9));
        p.drawRect(QRectF(8, 18, 16, 10));
        break;
    case Picture::Download:
        p.setPen(QPen(Accent, 3, Qt::SolidLine, Qt::RoundCap));
        drawArrow(p, {16, 4}, {16, 22});
        p.setPen(QPen(Ink, 2));
        p.drawLine(QPointF(5, 28), QPointF(27, 28));
        break;
    case Picture::Gear: {
        p.setBrush(Ink);
        // Eight teeth, one every 45 degrees. Each is drawn in a saved frame rotated about the
        // centre, then restored so the next rotation starts from zero.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(16, 16);
            p.rotate(i * 45);
            p.drawRect(QRectF(-2.5, -13, 5, 6));
            p.restore();
        }
        p.drawEllipse(QPointF(16, 16), 9, 9);
        p.setBrush(Paper);
        p.drawEllipse(QPointF(16, 16), 4, 4);
        break;
    }
    case Picture::Exit:
        p.setBrush(Paper);
        p.drawRect(QRectF(4, 4, 15, 24));
        p.setPen(QPen(Alarm, 3, Qt::SolidLine, Qt::RoundCap));
        drawArrow(p, {12, 16}, {29, 16});
        break;
    case Picture::Scissors:
        p.setPen(QPen(Ink, 2));
        p.drawLine(QPointF(8, 4), QPointF(22, 22));
        p.drawLine(QPointF(24, 4), QPointF(10, 22));
        p.setBrush(Paper);
        p.drawEllipse(QPointF(8, 25), 4, 4);
        p.drawEllipse(QPointF(24, 25), 4, 4);
        break;
    case Picture::Pages:
        drawPage(p, QRectF(4, 3, 16, 20));
        drawPage(p, QRectF(12, 9, 16, 20));
        break;
    case Picture::Clipboard:
        p.setBrush(Warm);
        p.drawRoundedRect(QRectF(5, 5, 22, 25), 2, 2);
        drawPage(p, QRectF(9, 10, 14, 17));
        p.setBrush(Ink);
        p.drawRect(QRectF(11, 2, 10, 5));
        break;
    case Picture::SelectAll:
        drawPage(p, QRectF(7, 7, 18, 18));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Accent, 2, Qt::DashLine));
        p.drawRect(QRectF(3, 3, 26, 26));
        break;
    case Picture::Eraser:
        drawPage(p, QRectF(5, 3, 18, 24));
        p.setPen(QPen(Alarm, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(17, 17), QPointF(28, 28));
        p.drawLine(QPointF(28, 17), QPointF(17, 28));
        break;
    case Picture::Balloon:
        drawBalloon(p, QRectF(3, 4, 26, 18), Paper);
        break;
    case Picture::Envelope:
        drawEnvelope(p, QRectF(3, 8, 26, 17));
        break;
    case Picture::Balloons:
        drawBalloon(p, QRectF(2, 3, 20, 13), Paper);
        drawBalloon(p, QRectF(10, 12, 20, 12), Accent);
        break;
    case Picture::FileOut:
        drawPage(p, QRectF(3, 3, 17, 24));
        p.setPen(QPen(Accent, 3, Qt::SolidLine, Qt::RoundCap));
        drawArrow(p, {14, 22}, {29, 22});
        break;
    case Picture::Image:
        p.setBrush(Paper);
        p.drawRect(QRectF(3, 5, 26, 22));
        p.setBrush(QColor(90, 160, 80));
        p.drawPolygon(QPolygonF{{4, 26}, {13, 14}, {19, 21}, {23, 17}, {28, 26}});
        p.setBrush(Warm);
        p.drawEllipse(QPointF(22, 11), 3, 3);
        break;
    case Picture::Letter: {
        QFont font = p.font();
        font.setPixelSize(24);
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, 0, Size, Size), Qt::AlignCenter, QStringLiteral("A"));
        break;
    }
    case Picture::Quote: {
        p.setBrush(Ink);
        // Two comma-shaped marks at x 6 and 17, each a dot with a tail going down to the left.
        for (qreal x : {6.0, 17.0}) {
            p.drawEllipse(QPointF(x + 4, 12), 4, 4);
            p.drawPolygon(QPolygonF{{x + 6, 13}, {x + 8, 13}, {x + 2, 24}});
        }
        break;
    }
    case Picture::Smiley:
        p.setBrush(Warm);
        p.drawEllipse(QPointF(16, 16), 13, 13);
        p.setBrush(Ink);
        p.drawEllipse(QPointF(11, 12), 2, 2);
        p.drawEllipse(QPointF(21, 12), 2, 2);
        p.setBrush(Qt::NoBrush);
        // Qt arc angles are in sixteenths of a degree. The smile starts 20 degrees below three
        // o'clock and sweeps 140 degrees clockwise across the bottom.
        p.drawArc(QRectF(9, 10, 14, 12), -20 * 16, -140 * 16);
        break;
    case Picture::Send:
        p.setBrush(Accent);
        p.drawPolygon(QPolygonF{{3, 15}, {29, 4}, {20, 29}, {15, 18}});
        break;
    case Picture::Window:
    case Picture::NewWindow:
        p.setBrush(Paper);
        p.drawRect(QRectF(3, 5, 24, 21));
        p.setBrush(Accent);
        p.drawRect(QRectF(3, 5, 24, 5));
        // Only the new-window picture adds the green plus sign over the frame's lower right.
        if (picture == Picture::NewWindow) {
            p.setPen(QPen(QColor(40, 150, 60), 3));
            p.drawLine(QPointF(22, 16), QPointF(22, 28));
            p.drawLine(QPointF(16, 22), QPointF(28, 22));
        }
        break;
    case Picture::Info: {
        p.setBrush(Accent);
        p.drawEllipse(QPointF(16, 16), 13, 13);
        QFont font = p.font();
        font.setPixelSize(18);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Paper);
        p.drawText(QRectF(0, 0, Size, Size), Qt::AlignCenter, QStringLiteral("i"));
        break;
    }
    case Picture::Person:
        p.setBrush(Accent);
        p.drawEllipse(QPointF(16, 10), 6, 6);
        // The top half of an ellipse spanning y 18 to 38, so the shoulders reach from y 18 to 28.
        p.drawChord(QRectF(5, 18, 22, 20), 0, 180 * 16);
        break;
    case Picture::Lock:
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Ink, 3));
        // The shackle is the upper half of an arc, and the two lines bring its ends down into the
        // body.
        p.drawArc(QRectF(9, 3, 14, 16), 0, 180 * 16);
        p.drawLine(QPointF(9, 11), QPointF(9, 15));
        p.drawLine(QPointF(23, 11), QPointF(23, 15));
        p.setPen(QPen(Ink, 1.5));
        p.setBrush(Warm);
        p.drawRoundedRect(QRectF(5, 14, 22, 15), 2, 2);
        p.setBrush(Ink);
        p.drawEllipse(QPointF(16, 20), 2.5, 2.5);
        p.drawRect(QRectF(15, 21, 2, 5));
        break;
    }
}

QIcon drawnIcon(Picture picture)
{
    QPixmap pixmap(Size, Size);
    // The transparent fill leaves everything outside the drawing see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Ink, 1.5));
    drawPicture(painter, picture);
    return QIcon(pixmap);
}

} // namespace

QIcon actionIcon(const QString &actionName)
{
    const auto entry = iconTable().constFind(actionName);
    if (entry == iconTable().constEnd())
        return {};
    // Cached per name, not per picture, so two names with the same picture are drawn once each.
    // Only names found in the table reach the cache.
    static QHash<QString, QIcon> drawn;
    auto cached = drawn.constFind(actionName);
    if (cached == drawn.constEnd())
        cached = drawn.insert(actionName, drawnIcon(entry->picture));
    const QString themeName = QLatin1String(entry->themeName);
    // QIcon::fromTheme returns the drawn icon when the theme has no icon of that name.
    return themeName.isEmpty() ? *cached : QIcon::fromTheme(themeName, *cached);
}
