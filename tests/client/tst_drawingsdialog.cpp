/*
 * Drives the drawings-and-proverbs dialog TFormDisegni through its widgets, found by object name.
 * It checks what reaches the chat entry boxes, the prompts and the two files under modelli in a
 * throwaway program folder. Before each test, init points the global client settings at a fresh
 * folder and makes a FakePrompts and a main chat window; cleanup tears them down. Tests write the
 * Disegni and Proverbi files when they need data, build the dialog with the main window as its
 * fallback target, open a page with showPage and click or select. They read the files back after a
 * close or send, since an insert alone writes nothing.
 */
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include "NDCLientDisegniForm.h"
#include "NDClientSplashForm.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "fakeprompts.h"

namespace {

// A NumeroDisegni count comes first, then for each drawing a DisegnoN=name line numbered from 1,
// followed by its picture lines, all ending in CR LF. Drawing A has two picture lines, B and C one
// each.
const QByteArray ThreeDrawings = "NumeroDisegni=3\r\n"
                                 "Disegno1=A\r\na1\r\na2\r\n"
                                 "Disegno2=B\r\nb1\r\n"
                                 "Disegno3=C\r\nc1\r\n";
// Proverbs are numbered from 0, one ProverbioN=text line each.
const QByteArray TwoProverbs = "Proverbio0=Chi dorme non piglia pesci\r\n"
                               "Proverbio1=Rosso di sera, bel tempo si spera\r\n";

// A chat window as the dialog sees it: a window with an entry box.
class ChatWindow : public QWidget
{
public:
    ChatWindow()
    {
        // The entry box is named MemoEditMessage; the tests read the result of a send from this
        // box.
        entry->setObjectName("MemoEditMessage");
    }

    QPlainTextEdit *entry = new QPlainTextEdit(this);
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as '<missing>', so a missing file never passes for an
    // empty one, as the empty Proverbi file after the first insert must not.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // On failure, QVERIFY and QCOMPARE in a helper only leave the helper; the failure is recorded,
    // but the calling test runs on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

template<typename T>
T *child(const QObject *parent, const char *name)
{
    T *found = parent->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

void selectRow(QListWidget *list, int row)
{
    // ClearAndSelect makes the row both current and selected, which counts as a choice;
    // nothingToSend uses NoUpdate for a row that is current but not chosen.
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

// Item texts in list order, so whole lists can be compared.
QStringList entries(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

} // namespace

class TestDrawingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startupLoad_data();
    void startupLoad();
    void reloadOnShowAndPages();

    void pictureGoesOnNewLines_data();
    void pictureGoesOnNewLines();
    void proverbGoesAtTheCursor();
    void closedTargetFallsBackToMainWindow();
    void nothingToSend();

    void firstInsertWrittenOnClose_data();
    void firstInsertWrittenOnClose();
    void copyUnderNewName();
    void clickOnTheChosenDrawingShowsItAgain();
    void deleteFromPopupMenu();
    void proverbsAddedOnInsert();
    void failedWriteOnSendKeepsDialogOpen();

private:
    // Both files sit in the modelli folder that init creates; neither exists until a test or the
    // dialog writes it.
    QString disegniPath() const { return m_dir->filePath("modelli/Disegni"); }
    QString proverbiPath() const { return m_dir->filePath("modelli/Proverbi"); }

    // Recreated for every test, so each test starts with no data files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // The global settings pointer refers to this during a test; init resets it to defaults with
    // ProgramDir set.
    ClientSettings m_settings;
    // Tests compare its messages list against the prompt texts they expect from the dialog.
    std::unique_ptr<FakePrompts> m_prompts;
    std::unique_ptr<ChatWindow> m_main;
};

void TestDrawingsDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_dir->path()).mkdir("modelli"));
    m_settings = ClientSettings();
    m_settings.ProgramDir = m_dir->path();
    // The dialog finds its files under ProgramDir through this global pointer, so it is set before
    // any dialog is built.
    clientWindows().settings = &m_settings;
    m_prompts = std::make_unique<FakePrompts>();
    m_main = std::make_unique<ChatWindow>();
}

void TestDrawingsDialog::cleanup()
{
    // Teardown runs in reverse order: windows and prompts go first, the global pointer is cleared
    // so it never outlives the test, and the folder with its files is removed last.
    m_main.reset();
    m_prompts.reset();
    clientWindows().settings = nullptr;
    m_dir.reset();
}

void TestDrawingsDialog::startupLoad_data()
{
    QTest::addColumn<QByteArray>("disegni");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("good file") << ThreeDrawings << QStringList{"A", "B", "C"} << QStringList();
    // A damaged count is reported, the rest of the load goes on and the
    // splash still learns that loading is over.
    QTest::newRow("count not a number")
        << QByteArray("NumeroDisegni=tre\r\nDisegno1=A\r\na1\r\n") << QStringList()
        << QStringList{"Il file dei disegni è danneggiato: NumeroDisegni vale \"tre\", "
                       "che non è un numero di disegni valido."};
}

void TestDrawingsDialog::startupLoad()
{
    QFETCH(QByteArray, disegni);
    QFETCH(QStringList, names);
    QFETCH(QStringList, messages);

    writeFile(disegniPath(), disegni);
    writeFile(proverbiPath(), TwoProverbs);
    TFormSplash splash;
    // Records every progress text the splash receives while the constructor loads.
    QSignalSpy shown(&splash, &TFormSplash::progressShown);

    // With a splash, the constructor loads both files and reports each step to it.
    TFormDisegni dialog(&splash, m_main.get());

    QStringList texts;
    for (const QList<QVariant> &signal : shown)
        texts.append(signal.at(0).toString());
    // The expected steps in order are start, each file path read, applying and done. Each is
    // compared in the form shortenedProgress gives.
    const QStringList expected = {"Caricamento dati.", disegniPath(), proverbiPath(), "Applicazione dati.",
                                  "Caricamento concluso."};
    QCOMPARE(texts.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        QCOMPARE(texts.at(i), TFormSplash::shortenedProgress(expected.at(i)));
    // Loading must be marked done even when the count was damaged.
    QVERIFY(splash.isLoadingDone());
    QCOMPARE(m_prompts->messages, messages);
    // Loading leaves the dialog hidden and on its first page.
    QVERIFY(dialog.isHidden());
    QCOMPARE(child<QTabWidget>(&dialog, "PageControlDisegni")->currentIndex(), 0);

    QCOMPARE(entries(child<QListWidget>(&dialog, "ListBoxSelectDisegni")), names);
    QCOMPARE(entries(child<QListWidget>(&dialog, "ListBoxDisegniCrea")), names);
    QCOMPARE(entries(child<QListWidget>(&dialog, "ListBoxProverbi")),
             (QStringList{"Chi dorme non piglia pesci", "Rosso di sera, bel tempo si spera"}));

    // Closing writes back every line that was read.
    dialog.show();
    QVERIFY(dialog.close());
    // The damaged file also comes back byte for byte, even though no drawing was listed.
    QCOMPARE(readFile(disegniPath()), disegni);
    QCOMPARE(readFile(proverbiPath()), TwoProverbs);
}

void TestDrawingsDialog::reloadOnShowAndPages()
{
    // There is no splash and no Disegni file yet, so the lists start empty.
    TFormDisegni dialog(nullptr, m_main.get());
    QVERIFY(entries(child<QListWidget>(&dialog, "ListBoxSelectDisegni")).isEmpty());

    writeFile(disegniPath(), ThreeDrawings);
    // The file is written after construction, so the A, B, C list proves that showPage reads it
    // again.
    dialog.showPage(TFormDisegni::PageEmozioni);
    QVERIFY(dialog.isVisible());
    // showPage opens the dialog as a modeless window.
    QVERIFY(!dialog.isModal());
    auto *pages = child<QTabWidget>(&dialog, "PageControlDisegni");
    QCOMPARE(pages->tabText(pages->currentIndex()), QString("Emozioni"));
    QCOMPARE(entries(child<QListWidget>(&dialog, "ListBoxSelectDisegni")), (QStringList{"A", "B", "C"}));

    // Asking for another page while open switches pages and keeps the lists.
    dialog.showPage(TFormDisegni::PageProverbio);
    QCOMPARE(pages->tabText(pages->currentIndex()), QString("Proverbio"));
    QCOMPARE(entries(child<QListWidget>(&dialog, "ListBoxSelectDisegni")), (QStringList{"A", "B", "C"}));
    // The proverb field starts with two quote characters.
    QCOMPARE(child<QLineEdit>(&dialog, "EditProverbio")->text(), QString("\"\""));
}

void TestDrawingsDialog::pictureGoesOnNewLines_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("result");

    QTest::newRow("empty box") << "" << "a1\na2";
    // A non-empty box gets a line break before the drawing unless it already ends in one, which is
    // why the last two rows agree.
    QTest::newRow("after text") << "ciao" << "ciao\na1\na2";
    QTest::newRow("after a line end") << "ciao\n" << "ciao\na1\na2";
}

void TestDrawingsDialog::pictureGoesOnNewLines()
{
    QFETCH(QString, typed);
    QFETCH(QString, result);

    writeFile(disegniPath(), ThreeDrawings);
    TFormDisegni dialog(nullptr, m_main.get());
    ChatWindow privateChat;
    privateChat.entry->setPlainText(typed);
    // The drawing goes to the window set here, not to the main window.
    dialog.SetTargetWindow(&privateChat);
    dialog.showPage(TFormDisegni::PageSceltaDisegno);

    selectRow(child<QListWidget>(&dialog, "ListBoxSelectDisegni"), 0);
    // Selecting a row shows the drawing's picture lines in the preview, joined with newlines.
    QCOMPARE(child<QPlainTextEdit>(&dialog, "MemoAnteprimaDisegni")->toPlainText(), QString("a1\na2"));
    child<QPushButton>(&dialog, "ButtonInvioDisegni")->click();

    QCOMPARE(privateChat.entry->toPlainText(), result);
    QVERIFY(m_main->entry->toPlainText().isEmpty());
    QVERIFY(dialog.isHidden());
    QVERIFY(m_prompts->messages.isEmpty());
}

void TestDrawingsDialog::proverbGoesAtTheCursor()
{
    writeFile(proverbiPath(), TwoProverbs);
    TFormDisegni dialog(nullptr, m_main.get());
    // Shown so that the focus handed back to the entry can be checked.
    m_main->show();
    m_main->entry->setPlainText("Come dice il proverbio:  !");
    QTextCursor cursor = m_main->entry->textCursor();
    // Position 24 lies between the two spaces after the colon, so the proverb lands there with one
    // space on each side.
    cursor.setPosition(24);
    m_main->entry->setTextCursor(cursor);
    dialog.showPage(TFormDisegni::PageProverbio);

    selectRow(child<QListWidget>(&dialog, "ListBoxProverbi"), 1);
    child<QPushButton>(&dialog, "ButtonInviaProverbio")->click();

    QCOMPARE(m_main->entry->toPlainText(), QString("Come dice il proverbio: Rosso di sera, bel tempo si spera !"));
    // After the send, focus goes back to the entry.
    QCOMPARE(m_main->focusWidget(), m_main->entry);
    QVERIFY(dialog.isHidden());
}

void TestDrawingsDialog::closedTargetFallsBackToMainWindow()
{
    writeFile(disegniPath(), ThreeDrawings);
    TFormDisegni dialog(nullptr, m_main.get());
    auto privateChat = std::make_unique<ChatWindow>();
    dialog.SetTargetWindow(privateChat.get());
    dialog.showPage(TFormDisegni::PageSceltaDisegno);
    // The target is destroyed while the dialog is open; the send must then go to the main window,
    // which the dialog must report as its target.
    privateChat.reset();

    selectRow(child<QListWidget>(&dialog, "ListBoxSelectDisegni"), 1);
    child<QPushButton>(&dialog, "ButtonInvioDisegni")->click();

    QCOMPARE(dialog.targetWindow(), m_main.get());
    // Row 1 is drawing B, whose only line is b1.
    QCOMPARE(m_main->entry->toPlainText(), QString("b1"));
}

void TestDrawingsDialog::nothingToSend()
{
    writeFile(disegniPath(), ThreeDrawings);
    writeFile(proverbiPath(), TwoProverbs);
    TFormDisegni dialog(nullptr, m_main.get());
    dialog.showPage(TFormDisegni::PageSceltaDisegno);

    // With no drawing chosen, the send button only reports an empty drawing.
    child<QPushButton>(&dialog, "ButtonInvioDisegni")->click();
    // Focus alone makes a row current but chooses nothing.
    auto *proverbs = child<QListWidget>(&dialog, "ListBoxProverbi");
    proverbs->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    child<QPushButton>(&dialog, "ButtonInviaProverbio")->click();

    // Both refusals are reported in order, the dialog stays open and nothing is typed.
    QCOMPARE(m_prompts->messages,
             (QStringList{"il disegno da inviare è vuoto.", "Seleziona un proverbio cliccandoci sopra."}));
    QVERIFY(dialog.isVisible());
    QVERIFY(m_main->entry->toPlainText().isEmpty());
}

void TestDrawingsDialog::firstInsertWrittenOnClose_data()
{
    // Whether the dialog is closed by its title bar or by Escape, the same write must happen.
    QTest::addColumn<bool>("escape");

    QTest::newRow("title bar") << false;
    QTest::newRow("escape key") << true;
}

void TestDrawingsDialog::firstInsertWrittenOnClose()
{
    QFETCH(bool, escape);

    // No data files exist here, so this drawing becomes the first in the library.
    TFormDisegni dialog(nullptr, m_main.get());
    dialog.showPage(TFormDisegni::PageCreaDisegno);
    child<QLineEdit>(&dialog, "EditNomeDisegno")->setText("A");
    child<QPlainTextEdit>(&dialog, "MemoCreaDisegno")->setPlainText(" /\\\n/__\\");
    child<QPushButton>(&dialog, "ButtonInserisciCrea")->click();

    // The library holds the file's lines: the count raised to 1, the name line, and one line per
    // picture line.
    QCOMPARE(dialog.library().DisegniList, (QStringList{"NumeroDisegni=1", "Disegno1=A", " /\\", "/__\\"}));
    QCOMPARE(entries(child<QListWidget>(&dialog, "ListBoxDisegniCrea")), QStringList{"A"});
    QVERIFY(child<QLineEdit>(&dialog, "EditNomeDisegno")->text().isEmpty());
    QVERIFY(child<QPlainTextEdit>(&dialog, "MemoCreaDisegno")->toPlainText().isEmpty());
    QVERIFY2(!QFile::exists(disegniPath()), "nothing reaches the disk before the dialog closes");

    if (escape)
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else
        QVERIFY(dialog.close());
    QVERIFY(dialog.isHidden());
    // Closing writes both files with CR LF endings; the Proverbi file is created empty rather than
    // left missing.
    QCOMPARE(readFile(disegniPath()), QByteArray("NumeroDisegni=1\r\nDisegno1=A\r\n /\\\r\n/__\\\r\n"));
    QCOMPARE(readFile(proverbiPath()), QByteArray());
}

void TestDrawingsDialog::copyUnderNewName()
{
    writeFile(disegniPath(), ThreeDrawings);
    TFormDisegni dialog(nullptr, m_main.get());
    dialog.showPage(TFormDisegni::PageCreaDisegno);
    auto *list = child<QListWidget>(&dialog, "ListBoxDisegniCrea");
    auto *name = child<QLineEdit>(&dialog, "EditNomeDisegno");
    auto *picture = child<QPlainTextEdit>(&dialog, "MemoCreaDisegno");

    selectRow(list, 0);
    // Choosing a drawing on the create page fills the name with '(new)' appended and copies the
    // picture, so an immediate insert adds a copy at the end under the new name.
    QCOMPARE(name->text(), QString("A(new)"));
    QCOMPARE(picture->toPlainText(), QString("a1\na2"));
    child<QPushButton>(&dialog, "ButtonInserisciCrea")->click();
    QCOMPARE(entries(list), (QStringList{"A", "B", "C", "A(new)"}));

    // The same name again is refused; another letter case is a new name.
    name->setText("B");
    picture->setPlainText("x");
    child<QPushButton>(&dialog, "ButtonInserisciCrea")->click();
    QCOMPARE(m_prompts->messages, QStringList{"Il nome B è già presente."});
    // The refused name stays in the field so it can be edited.
    QCOMPARE(name->text(), QString("B"));
    name->setText("b");
    child<QPushButton>(&dialog, "ButtonInserisciCrea")->click();
    QCOMPARE(entries(list), (QStringList{"A", "B", "C", "A(new)", "b"}));

    child<QLineEdit>(&dialog, "EditNomeDisegno")->setText("scarabocchio");
    picture->setPlainText("~");
    // The clear button empties both the name and the picture.
    child<QPushButton>(&dialog, "ButtonPulisciCrea")->click();
    QVERIFY(name->text().isEmpty());
    QVERIFY(picture->toPlainText().isEmpty());
}

// A click on the drawing already chosen shows it again once its boxes were
// cleared or edited; a click is what a user tries first.
void TestDrawingsDialog::clickOnTheChosenDrawingShowsItAgain()
{
    writeFile(disegniPath(), ThreeDrawings);
    TFormDisegni dialog(nullptr, m_main.get());
    const auto clickRow = [](QListWidget *list, int row) {
        // Clicks the centre of the row inside the viewport, as a user would, rather than setting
        // the current row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    };

    dialog.showPage(TFormDisegni::PageCreaDisegno);
    auto *list = child<QListWidget>(&dialog, "ListBoxDisegniCrea");
    auto *name = child<QLineEdit>(&dialog, "EditNomeDisegno");
    clickRow(list, 1);
    QCOMPARE(name->text(), QString("B(new)"));
    child<QPushButton>(&dialog, "ButtonPulisciCrea")->click();
    // Row 1 is still current here, so only the click itself can refill the name.
    clickRow(list, 1);
    QCOMPARE(name->text(), QString("B(new)"));

    dialog.showPage(TFormDisegni::PageSceltaDisegno);
    auto *choice = child<QListWidget>(&dialog, "ListBoxSelectDisegni");
    auto *preview = child<QPlainTextEdit>(&dialog, "MemoAnteprimaDisegni");
    clickRow(choice, 0);
    QCOMPARE(preview->toPlainText(), QString("a1\na2"));
    preview->setPlainText("scarabocchio");
    // Row 0 is still current, so the click alone must restore the edited preview.
    clickRow(choice, 0);
    QCOMPARE(preview->toPlainText(), QString("a1\na2"));
}

void TestDrawingsDialog::deleteFromPopupMenu()
{
    writeFile(disegniPath(), ThreeDrawings);
    TFormDisegni dialog(nullptr, m_main.get());
    dialog.showPage(TFormDisegni::PageSceltaDisegno);
    auto *list = child<QListWidget>(&dialog, "ListBoxSelectDisegni");
    auto *menu = child<QMenu>(&dialog, "PopupMenuDisegni");
    auto *remove = child<QAction>(&dialog, "EliminaDisegni");

    // Emitting the signal directly opens the popup, as a right-click would.
    emit list->customContextMenuRequested(QPoint(1, 1));
    // With no drawing selected, the delete action is disabled.
    QVERIFY(!remove->isEnabled());
    // The menu is closed after each check before the test goes on.
    menu->close();

    selectRow(list, 1);
    emit list->customContextMenuRequested(QPoint(1, 1));
    QVERIFY(remove->isEnabled());
    remove->trigger();
    menu->close();

    QCOMPARE(entries(list), (QStringList{"A", "C"}));
    QCOMPARE(entries(child<QListWidget>(&dialog, "ListBoxDisegniCrea")), (QStringList{"A", "C"}));
    QVERIFY(dialog.close());
    // Deleting B removes it from both lists; on close the count drops to 2 and C is renumbered
    // Disegno2.
    QCOMPARE(readFile(disegniPath()), QByteArray("NumeroDisegni=2\r\nDisegno1=A\r\na1\r\na2\r\nDisegno2=C\r\nc1\r\n"));
}

void TestDrawingsDialog::proverbsAddedOnInsert()
{
    TFormDisegni dialog(nullptr, m_main.get());
    dialog.showPage(TFormDisegni::PageProverbio);
    auto *field = child<QLineEdit>(&dialog, "EditProverbio");
    auto *insert = child<QPushButton>(&dialog, "ButtonInserisciPoverbio");
    auto *list = child<QListWidget>(&dialog, "ListBoxProverbi");

    insert->click(); // the designed two quotes
    field->clear();
    insert->click();
    // Neither the two initial quotes nor an empty field adds a proverb.
    QCOMPARE(list->count(), 0);

    field->setText("Tra il dire e il fare c'è di mezzo il mare");
    insert->click();
    insert->click();
    // Unlike drawing names, the same proverb is accepted twice; the field keeps its text and focus
    // moves to the list.
    QCOMPARE(entries(list), QStringList(2, "Tra il dire e il fare c'è di mezzo il mare"));
    QCOMPARE(field->text(), QString("Tra il dire e il fare c'è di mezzo il mare"));
    QCOMPARE(dialog.focusWidget(), list);

    QVERIFY(dialog.close());
    // Proverbs are written numbered from 0, as UTF-8.
    QCOMPARE(readFile(proverbiPath()), QString("Proverbio0=Tra il dire e il fare c'è di mezzo il mare\r\n"
                                               "Proverbio1=Tra il dire e il fare c'è di mezzo il mare\r\n")
                                           .toUtf8());
}

void TestDrawingsDialog::failedWriteOnSendKeepsDialogOpen()
{
    writeFile(proverbiPath(), TwoProverbs);
    TFormDisegni dialog(nullptr, m_main.get());
    dialog.showPage(TFormDisegni::PageProverbio);
    // A folder in the place of Disegni makes every write fail.
    QVERIFY(QDir(m_dir->path()).mkdir("modelli/Disegni"));

    selectRow(child<QListWidget>(&dialog, "ListBoxProverbi"), 0);
    child<QPushButton>(&dialog, "ButtonInviaProverbio")->click();
    QCOMPARE(m_prompts->messages.size(), 1);
    // The send still types the proverb into the main entry, but the library write fails, so one
    // message names Disegni and the dialog stays open.
    QVERIFY(m_prompts->messages.first().contains("Disegni"));
    QVERIFY(dialog.isVisible());
    QCOMPARE(m_main->entry->toPlainText(), QString("Chi dorme non piglia pesci"));

    // The title bar still closes it, after telling.
    QVERIFY(dialog.close());
    QVERIFY(dialog.isHidden());
    // Closing adds a second message while still hiding the dialog.
    QCOMPARE(m_prompts->messages.size(), 2);
    // The Proverbi file is left as it was.
    QCOMPARE(readFile(proverbiPath()), TwoProverbs);
}

// The widgets need a full application.
QTEST_MAIN(TestDrawingsDialog)
#include "tst_drawingsdialog.moc"
