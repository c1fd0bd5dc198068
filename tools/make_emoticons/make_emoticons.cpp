// Draws the emoticon pictures of the message view from a colour emoji font
// and writes them as 19 x 19 BMP files. Run once; the pictures are kept in
// client/icone and the build never runs this.
//
//   cmake -S tools/make_emoticons -B /tmp/make_emoticons && cmake --build /tmp/make_emoticons
//   QT_QPA_PLATFORM=offscreen /tmp/make_emoticons/make_emoticons client/icone

#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextStream>

namespace {

struct Picture
{
    const char *name;
    const char *emoji;
};

// Picture file names as the emoticon table knows them, each with the emoji
// that shows its meaning.
const Picture pictures[] = {
    {"cut", "\u2702\ufe0f"},          // scissors
    {"Help", "\U0001F198"},           // SOS
    {"X", "\u274C"},                  // cross: "chiudo"
    {"caffè", "\u2615"},              // coffee cup
    {"cell", "\U0001F4F1"},           // mobile phone
    {"cuore", "\u2764\ufe0f"},        // heart
    {"faccia", "\U0001F61C"},         // face pulling a tongue
    {"icona1", "\U0001F635"},         // knocked-out face: ":ko"
    {"icona2", "\U0001F44C"},         // OK hand
    {"icona3", "\U0001F4A1"},         // light bulb: ":idea"
    {"icona4", "\u2757"},             // exclamation mark
    {"icona5", "\U0001F4A3"},         // bomb
    {"icona6", "\u2753"},             // question mark
    {"icona7", "\U0001F61E"},         // sad face: ":["
    {"icona8", "\U0001F622"},         // crying face: ":(" and ":'("
    {"icona9", "\U0001F642"},         // smile: ":)"
    {"icona10", "\U0001F60E"},        // face with sunglasses: ":B"
    {"icona11", "\U0001F603"},        // grin: ":D"
    {"icona12", "\U0001F609"},        // wink: ";)"
    {"logo", "\U0001F9ED"},           // compass: the north in ":nordalt"
    {"maialino", "\U0001F437"},       // piglet
    {"muscoli", "\U0001F4AA"},        // flexed biceps
    {"stress", "\U0001F62B"},         // tired face
    {"tenda", "\u26FA"},              // tent
    {"zaino", "\U0001F392"},          // backpack
    {"tv", "\U0001F4FA"},             // television
    {"toast", "\U0001F96A"},          // sandwich
};

constexpr int side = 19;
constexpr int drawSide = 136; // the emoji font's own bitmap size: drawn sharp, then scaled down

QImage draw(const QString &emoji, const QFont &font)
{
    QImage large(drawSide, drawSide, QImage::Format_ARGB32_Premultiplied);
    large.fill(Qt::transparent);
    {
        QPainter painter(&large);
        painter.setFont(font);
        painter.drawText(large.rect(), Qt::AlignCenter, emoji);
    }
    // Crop to what was drawn, keep it square and centred, then scale down.
    QRect used;
    for (int y = 0; y < large.height(); ++y)
        for (int x = 0; x < large.width(); ++x)
            if (qAlpha(large.pixel(x, y)) > 0)
                used |= QRect(x, y, 1, 1);
    const int extent = std::max(used.width(), used.height());
    const QRect square(used.center().x() - extent / 2, used.center().y() - extent / 2, extent, extent);

    QImage picture(side, side, QImage::Format_RGB32);
    picture.fill(Qt::white); // the view's default background; BMP keeps no transparency
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(1, 1, side - 2, side - 2), large, square);
    return picture;
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 2) {
        err << "usage: make_emoticons <folder>\n";
        return 2;
    }
    if (!QFontDatabase::families().contains(QStringLiteral("Noto Color Emoji"))) {
        err << "the Noto Color Emoji font is missing (apt-get install fonts-noto-color-emoji)\n";
        return 1;
    }
    QFont font(QStringLiteral("Noto Color Emoji"));
    font.setPixelSize(109); // 136-pixel bitmaps
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(folder.path());
    for (const Picture &picture : pictures) {
        const QString file = folder.filePath(QString::fromUtf8(picture.name) + QStringLiteral(".bmp"));
        if (!draw(QString::fromUtf8(picture.emoji), font).save(file, "BMP")) {
            err << "cannot write " << file << "\n";
            return 1;
        }
    }
    return 0;
}
