#pragma once

#include "NDClientOptionForm.h"
#include "clientsettings.h"
#include "clientwindows.h"
#include "fakeprompts.h"
#include "preferences.h"
#include "requiredchild.h"

#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// What the tests of the options dialog share: settings and preferences of
// their own in a temporary folder, prompts that never block, the dialog and
// its named children. Every test function starts with fresh ones.
class OptionsDialogTest : public QObject
{
protected:
    // For init().
    void freshSettings()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_prompts = std::make_unique<FakePrompts>();
        m_settings = ClientSettings();
        m_settings.ProgramDir = m_dir->path();
        m_preferences = Preferences();
    }
    // For cleanup(): the dialog goes, and nothing points at the settings.
    void dropDialog()
    {
        m_dialog.reset();
        clientWindows().settings = nullptr;
        clientWindows().preferences = nullptr;
        m_prompts.reset();
        m_dir.reset();
    }

    template<typename T>
    T *child(const QString &name) const
    {
        return requiredChild<T>(m_dialog.get(), name);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakePrompts> m_prompts;
    ClientSettings m_settings;
    Preferences m_preferences;
    std::unique_ptr<TFormOpzioni> m_dialog;
};
