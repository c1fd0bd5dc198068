#include "emoticontable.h"

#include <QFileInfo>

EmoticonTable::EmoticonTable()
    : m_rows{
        {QStringLiteral(":Y"), QStringLiteral("cut")},
        {QStringLiteral(":help"), QStringLiteral("Help")},
        {QStringLiteral(":chiudo"), QStringLiteral("X")},
        {QStringLiteral(":caffè"), QStringLiteral("caffè")},
        {QStringLiteral(":Cell"), QStringLiteral("cell")},
        {QStringLiteral(":cuore"), QStringLiteral("cuore")},
        {QStringLiteral(":faccia"), QStringLiteral("faccia")},
        {QStringLiteral(":ko"), QStringLiteral("icona1")},
        // ":bomba" comes before ":B", which would otherwise take its first
        // two letters and leave it unreachable.
        {QStringLiteral(":bomba"), QStringLiteral("icona5")},
        {QStringLiteral(":B"), QStringLiteral("icona10")},
        {QStringLiteral(":D"), QStringLiteral("icona11")},
        {QStringLiteral(";)"), QStringLiteral("icona12")},
        {QStringLiteral(":ok"), QStringLiteral("icona2")},
        {QStringLiteral(":idea"), QStringLiteral("icona3")},
        {QStringLiteral(":!"), QStringLiteral("icona4")},
        {QStringLiteral(":?"), QStringLiteral("icona6")},
        {QStringLiteral(":["), QStringLiteral("icona7")},
        {QStringLiteral(":'("), QStringLiteral("icona8")},
        {QStringLiteral(":("), QStringLiteral("icona8")},
        {QStringLiteral(":)"), QStringLiteral("icona9")},
        {QStringLiteral(":nordalt"), QStringLiteral("logo")},
        {QStringLiteral(":maialino"), QStringLiteral("maialino")},
        {QStringLiteral(":muscoli"), QStringLiteral("muscoli")},
        {QStringLiteral(":stress"), QStringLiteral("stress")},
        {QStringLiteral(":tenda"), QStringLiteral("tenda")},
        {QStringLiteral(":zaino"), QStringLiteral("zaino")},
        {QStringLiteral(":tv"), QStringLiteral("tv")},
        {QStringLiteral(":toast"), QStringLiteral("toast")},
    }
{
}

void EmoticonTable::PrepareEmoticonTable(const QString &programDir)
{
    m_pictureFolder = programDir + QLatin1Char('/') + pictureFolderName();
    for (Emoticon &row : m_rows) {
        const QString file = m_pictureFolder + QLatin1Char('/') + row.picture + QStringLiteral(".bmp");
        if (QFileInfo(file).isFile())
            row.picture = QStringLiteral("<img src=\"") + file + QStringLiteral("\">");
    }
}

QString EmoticonTable::replaceCodes(QString text) const
{
    // QString::replace scans left to right, skips what it has just inserted
    // and folds case for accented letters too.
    // A row whose first character is not in the text cannot match: skipping
    // it saves most of the cost, a case-insensitive search being slow.
    for (const Emoticon &row : m_rows) {
        if (text.contains(row.code.front(), Qt::CaseInsensitive))
            text.replace(row.code, row.picture, Qt::CaseInsensitive);
    }
    return text;
}
