#include "harnesses.h"

#include "clientinfofile.h"
#include "clientinfoload.h"
#include "drawingslibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// The client's text files as they are read at start-up, with any content:
// the settings file ClientInfo and the drawings library's Disegni and
// Proverbi. Each harness writes the input where the program reads it from.
namespace FuzzHarness {

namespace {

// A program folder with its `modelli`, kept for the whole run.
const QString &programDir()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        FUZZ_CHECK(dir.isValid() && QDir(dir.path()).mkpath(QStringLiteral("modelli")));
        return dir.path();
    }();
    return path;
}

void writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(contents) == contents.size());
}

// The settings as the start-up load leaves them.
bool loadSettings(const QString &path, ClientSettings &settings)
{
    QStringList lines;
    FUZZ_CHECK(ClientInfoFile::read(path, lines));
    OptionFields fields;
    const bool keysRead = readClientInfoKeys(lines, fields, settings);
    return takeConnectionFields(fields, settings, nullptr) && keysRead;
}

} // namespace

// Any settings file loads without harm, and the settings it gives are
// written by "Salva" into a file that loads back to the same settings.
void clientInfo(const QByteArray &input)
{
    const QString path = ClientInfoFile::path(programDir());
    writeFile(path, input);
    ClientSettings loaded;
    loadSettings(path, loaded);

    FUZZ_CHECK(ClientInfoFile::write(path, ClientInfoFile::lines(loaded)));
    ClientSettings reloaded;
    FUZZ_CHECK(loadSettings(path, reloaded));
    FUZZ_CHECK(reloaded == loaded);
}

// Any drawings file loads; its drawings can be listed, shown, added and
// deleted without harm; and what is saved loads back unchanged.
void disegni(const QByteArray &input)
{
    DrawingsLibrary library(programDir());
    writeFile(library.disegniPath(), input);
    FUZZ_CHECK(library.loadDisegni());

    const std::optional<QStringList> names = library.drawingNames();
    if (names) {
        for (int k = 1; k <= names->size() + 1; ++k)
            library.drawingLines(k);
    }
    library.validateNewDrawing(QStringLiteral("nuovo"), {QStringLiteral(":-)")});
    const QStringList before = library.DisegniList;
    if (library.insertDrawing(QStringLiteral("nuovo"), {QStringLiteral(":-)")})) {
        const std::optional<QStringList> grown = library.drawingNames();
        FUZZ_CHECK(grown && grown->size() == (names ? names->size() : 0) + 1);
        FUZZ_CHECK(library.deleteDrawing(int(grown->size())));
    } else {
        FUZZ_CHECK(!names && library.DisegniList == before);
    }
    if (library.drawingNames().value_or(QStringList()).size() > 0)
        FUZZ_CHECK(library.deleteDrawing(1));

    const QStringList saved = library.DisegniList;
    FUZZ_CHECK(library.save());
    library.DisegniList.clear();
    FUZZ_CHECK(library.loadDisegni());
    FUZZ_CHECK(library.DisegniList == saved);
}

// Any proverbs file loads and lists its proverbs; what is saved loads back.
void proverbi(const QByteArray &input)
{
    DrawingsLibrary library(programDir());
    writeFile(library.proverbiPath(), input);
    FUZZ_CHECK(library.loadProverbi());
    FUZZ_CHECK(library.proverbNames().size() == library.ProverbiList.size());
    library.addProverb(QStringLiteral("Chi va piano va sano e va lontano."));

    const QStringList saved = library.ProverbiList;
    FUZZ_CHECK(library.save());
    library.ProverbiList.clear();
    FUZZ_CHECK(library.loadProverbi());
    FUZZ_CHECK(library.ProverbiList == saved);
}

} // namespace FuzzHarness
