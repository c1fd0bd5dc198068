#pragma once

#include "drawingslibrary.h"

#include <QDialog>
#include <QPointer>

class QAction;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;
class QSplitter;
class QTabWidget;
class TFormSplash;

// "Scegli o crea il tuo disegno": the library of text pictures and proverbs.
// The user picks a picture or a proverb and it goes into the message entry
// box of the chat window that opened the dialog; nothing is sent from here.
// The library is read from its files each time the dialog is shown and
// written back each time it closes.
class TFormDisegni : public QDialog
{
    Q_OBJECT

public:
    enum Page { PageSceltaDisegno = 0, PageCreaDisegno = 1, PageProverbio = 2, PageEmozioni = 3 };

    // Loads the library, reporting progress on `splash` and telling it when
    // loading is done. `mainChatWindow` receives what the user picks until
    // another chat window opens the dialog. Either may be null.
    TFormDisegni(TFormSplash *splash, QWidget *mainChatWindow, QWidget *parent = nullptr);

    // The chat window that receives what the user picks; a null or closed
    // window means the main chat window.
    void SetTargetWindow(QWidget *window);
    QWidget *targetWindow() const;

    // Selects a page and shows the dialog without modality.
    void showPage(int page);

    bool RefreshDrawingLists();
    void RefreshProverbList();
    bool ValidateNewDrawing();
    void DeleteDrawing(QListWidget *list);

    const DrawingsLibrary &library() const { return m_library; }

    // Every way of closing writes the library back; a failed write is shown
    // and the dialog still closes.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void createPageSceltaDisegno();
    void createPageCreaDisegno();
    void createPageProverbio();
    void createPopupMenu();
    void loadAtStartup(TFormSplash *splash);
    void reloadLibrary();
    bool saveLibrary();
    void closeAfterSending();

    void ListBoxSelectDisegniClick();
    void ListBoxDisegniCreaClick();
    void ButtonInvioDisegniClick();
    void ButtonInserisciCreaClick();
    void ButtonPulisciCreaClick();
    void ButtonInserisciPoverbioClick();
    void ButtonInviaProverbioClick();
    void PopupMenuDisegniPopup(QListWidget *list, const QPoint &position);

    QPlainTextEdit *targetEntryBox() const;

    DrawingsLibrary m_library;
    QPointer<QWidget> TargetWindow;
    QPointer<QWidget> m_mainChatWindow;
    // The drawing list whose pop-up menu was opened last.
    QPointer<QListWidget> m_popupList;

    QTabWidget *PageControlDisegni;
    QSplitter *SplitterSceltaDisegno;
    QListWidget *ListBoxSelectDisegni;
    QPlainTextEdit *MemoAnteprimaDisegni;
    QPushButton *ButtonInvioDisegni;
    QSplitter *SplitterCreaDisegno;
    QListWidget *ListBoxDisegniCrea;
    QLineEdit *EditNomeDisegno;
    QPlainTextEdit *MemoCreaDisegno;
    QPushButton *ButtonInserisciCrea;
    QPushButton *ButtonPulisciCrea;
    QListWidget *ListBoxProverbi;
    QLineEdit *EditProverbio;
    QPushButton *ButtonInviaProverbio;
    QPushButton *ButtonEliminaProverbi;
    QPushButton *ButtonInserisciPoverbio;
    QMenu *PopupMenuDisegni;
    QAction *EliminaDisegni;
};
