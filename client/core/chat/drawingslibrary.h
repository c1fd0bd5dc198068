#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The library of text pictures and proverbs behind the drawings dialog, kept
// as the lines of two text files in the `modelli` folder under ProgramDir.
//
// Disegni:  "NumeroDisegni=" N, then for k = 1..N the header "Disegno" k "=" name
//           followed by the picture's lines, stored as they are.
// Proverbi: "Proverbio" i "=" text, i = 0, 1, 2, ...
//
// Both files are read and written like ClientInfo (CR LF line ends, a lone CR
// or LF also ends a line on reading, replaced whole on writing), and keys are
// found as there: the first line whose text before its first "=" equals the
// key without regard to letter case; the value is the rest of that line.
// Nothing here touches the disk except load* and save.
class DrawingsLibrary
{
public:
    explicit DrawingsLibrary(const QString &programDir = {});

    // The lines of both files, in memory; changed only by the operations below
    // and by loading.
    QStringList DisegniList;
    QStringList ProverbiList;

    // `modelli` under ProgramDir, or ProgramDir itself when it has no such
    // folder. The folder is never created.
    QString folder() const;
    QString disegniPath() const;
    QString proverbiPath() const;

    // Replace a list with its file's lines when the file exists; a missing file
    // leaves the list unchanged. False, with errorString(), when the file
    // exists but cannot be read.
    bool loadDisegni();
    bool loadProverbi();

    // Writes Disegni, then Proverbi, each line followed by CR LF, each file
    // replaced whole or not at all. Proverbi is not written when Disegni fails.
    bool save();

    // The names of drawings 1..N. Empty, with errorString(), when the count
    // cannot be read; an empty DisegniList has no drawings.
    std::optional<QStringList> drawingNames();

    // The picture lines of drawing k: from its header up to the header of
    // drawing k + 1 or the end of the list. None when its header is missing.
    QStringList drawingLines(int k) const;

    // The messages that refuse a new drawing, in the order to show them; an
    // empty list accepts it. A duplicate name (exact case) gives one message
    // per drawing that carries it.
    QStringList validateNewDrawing(const QString &name, const QStringList &picture);

    // Adds drawing N + 1 at the end, starting the file when the list is empty.
    // The caller validates first. False, with errorString(), when the count
    // cannot be read; the list is then unchanged.
    bool insertDrawing(const QString &name, const QStringList &picture);

    // Removes drawing k with its lines, renumbering the later headers where
    // they stand and lowering the count. False, with errorString(), when the
    // count cannot be read; the list is then unchanged.
    bool deleteDrawing(int k);

    // The proverbs "Proverbio" 0 .. (number of lines - 1), an empty entry for
    // a missing key.
    QStringList proverbNames() const;

    // Adds "Proverbio" c "=" text, c being the number of lines before; the
    // empty text and the field's designed text (two double quotes) add
    // nothing. Answers whether a line was added.
    bool addProverb(const QString &text);

    QString errorString() const { return m_errorString; }

private:
    std::optional<int> drawingCount();
    bool readLines(const QString &path, QStringList &lines);
    bool writeLines(const QString &path, const QStringList &lines);

    QString m_programDir;
    QString m_errorString;
};
