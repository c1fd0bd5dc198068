// Draws the 300 x 100 splash picture of the client: a speech-bubble mark on
// the left, the program's name, and a white band at the bottom right where
// the splash window lays its two progress labels (x 95, y 68 to 96).

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

namespace {

// Joins the rounded body and a triangular tail into one path so the outline is a single stroke.
// The tail's base sits on the side nearer the tip: for the back bubble the tip x is 78 and the
// centre is 57, so the base runs from x 62 to 74 at y 46.
void drawBubble(QPainter &painter, const QRectF &body, const QColor &fill, const QPointF &tailTip)
{
    QPainterPath bubble;
    bubble.addRoundedRect(body, 9, 9);
    QPainterPath tail;
    const qreal baseX = tailTip.x() < body.center().x() ? body.left() + 10 : body.right() - 22;
    tail.moveTo(baseX, body.bottom() - 4);
    tail.lineTo(tailTip);
    tail.lineTo(baseX + 12, body.bottom() - 4);
    tail.closeSubpath();
    painter.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
    painter.setBrush(fill);
    painter.drawPath(bubble.united(tail));
}

// Puts three white dots of radius 3, 10 px apart, around the body's centre.
void drawDots(QPainter &painter, const QRectF &body)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const qreal y = body.center().y();
    for (int i = -1; i <= 1; ++i)
        painter.drawEllipse(QPointF(body.center().x() + i * 10, y), 3, 3);
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object is created before any font or text drawing.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: splashgen <output.bmp>\n";
        return 2;
    }

    // The format has no alpha, so the gradient below must cover every pixel.
    QImage image(300, 100, QImage::Format_RGB888);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 300, 100);
    sky.setColorAt(0, QColor(18, 52, 110));
    sky.setColorAt(1, QColor(20, 140, 150));
    painter.fillRect(image.rect(), sky);

    // Two overlapping speech bubbles: the mark of a chat program.
    const QRectF back(30, 14, 54, 36);
    const QRectF front(10, 38, 58, 38);
    // The back bubble is drawn first so the front bubble overlaps it.
    drawBubble(painter, back, QColor(250, 170, 40), QPointF(78, 60));
    drawDots(painter, back);
    drawBubble(painter, front, QColor(235, 70, 90), QPointF(16, 90));
    drawDots(painter, front);

    QFont title(QStringLiteral("DejaVu Serif"));
    title.setPixelSize(34);
    title.setBold(true);
    title.setItalic(true);
    painter.setFont(title);
    // The same text is drawn 2 px lower and to the right in translucent black, as a shadow under
    // the white title.
    painter.setPen(QColor(0, 0, 0, 90));
    painter.drawText(QRectF(97, 8, 200, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tramella"));
    painter.setPen(Qt::white);
    painter.drawText(QRectF(95, 6, 200, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tramella"));

    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setPixelSize(10);
    painter.setFont(subtitle);
    painter.setPen(QColor(220, 235, 245));
    painter.drawText(QRectF(97, 48, 200, 14), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("chiacchiere nella rete locale"));

    // White band behind the progress labels.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The band spans x 91 to 296 and y 65 to 97, which encloses the label area.
    painter.drawRoundedRect(QRectF(91, 65, 205, 32), 4, 4);
    // Painting ends before the image is saved.
    painter.end();

    // A write failure returns 1, while wrong usage returns 2.
    if (!image.save(QString::fromLocal8Bit(argv[1]), "BMP")) {
        QTextStream(stderr) << "splashgen: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
