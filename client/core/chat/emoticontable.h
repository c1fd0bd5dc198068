#pragma once

#include <QList>
#include <QString>

// One row of the emoticon table: the code users type and what it becomes in
// the page, either the bare picture name or, once prepared, an image tag.
struct Emoticon
{
    QString code;
    QString picture;

    bool operator==(const Emoticon &other) const = default;
};

// The 28 emoticon codes in the order they are replaced. The order matters:
// an earlier row consumes its code before later rows are tried.
class EmoticonTable
{
public:
    // The rows with their bare picture names.
    EmoticonTable();

    // Turns every row whose picture file exists in programDir + "/icone" into
    // an image tag with the file's absolute path; rows without a file keep
    // the bare name, so the code shows as that word.
    void PrepareEmoticonTable(const QString &programDir);

    const QList<Emoticon> &rows() const { return m_rows; }

    // The folder the pictures are taken from; empty before preparing.
    QString pictureFolder() const { return m_pictureFolder; }

    // Replaces the codes of every row, first to last, case-insensitively,
    // left to right and without overlap; later rows search the text that
    // earlier rows inserted.
    QString replaceCodes(QString text) const;

    static QString pictureFolderName() { return QStringLiteral("icone"); }

private:
    QList<Emoticon> m_rows;
    QString m_pictureFolder;
};
