#pragma once

// The built-in language files, the Language menu, and applying a language
// to the windows: every window gets its section when it is first shown, and
// a change of language reaches the windows already open.

#include <QByteArray>
#include <QObject>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <array>
#include <functional>
#include <memory>

#include "ui/VeltoMultiLanguage.h"

class QAction;
class QActionGroup;
class QMainWindow;
class QMenu;
class QWidget;

namespace orv::ui {

struct LanguageRow {
    const char* name;     // the menu's text and the stored setting
    int resource;         // the file's number among the program's resources
    const char* file;     // the file under resources/lang
};
inline constexpr int kLanguageRows = 16;
const std::array<LanguageRow, kLanguageRows>& LanguageRows();
// The row of a stored name (any case; "Korean" also finds "Korea"), or -1.
int FindLanguageRow(const QString& name);
// The built-in file of a row, as stored (empty when missing).
QByteArray LanguageFileBytes(int row);
// The text the menu shows for a row.
QString LanguageMenuText(int row);

// Applies the section named like `window`'s objectName. `english`, when
// given, guards texts: a control's text is replaced only while it still
// shows its English caption or the text the last language put there, so
// values filled in by the window (file names, sizes) stay. Returns whether
// the file has a section for the window.
bool ApplyLanguageToWindow(const VeltoMultiLanguage& language, const VeltoMultiLanguage* english, QWidget* window);

// Names the window's unnamed captions, buttons, groups, actions and menus
// after their text (English when first shown: "Label_VolumeLabel"), so that
// language files can address them too. Done before each apply.
void NameUnnamedControls(QWidget* window);

// The language object of the main window and its menu.
class LanguageManager : public QObject {
    Q_OBJECT
public:
    explicit LanguageManager(QObject* owner);
    ~LanguageManager() override;
    // The manager of the main window most recently created (null if none).
    static LanguageManager* current();

    // Loads `row`'s built-in file and applies it to every open window; from
    // the menu the choice is also stored as the setting "Language".
    bool choose(int row, bool fromMenu);
    // Loads a language from bytes (tests, and choose()).
    bool loadBytes(const QByteArray& bytes);
    // Reads the setting "Language" and loads it; false when none is stored
    // or it failed.
    bool loadStored();
    void applyToOpenWindows();
    // "Language" with one row per file, a separator and the translation item.
    QMenu* buildMenu(QWidget* menuParent);

    const VeltoMultiLanguage& language() const { return m_language; }
    int currentRow() const { return m_row; }
    QMenu* menu() const { return m_menu; }
    QAction* rowAction(int row) const;
    // Shows "Failed to change language!"; replaceable by tests.
    std::function<void(const QString& text)> showError;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const VeltoMultiLanguage* englishReference();
    void refreshMenuTexts();
    VeltoMultiLanguage m_language;
    std::unique_ptr<VeltoMultiLanguage> m_english;
    int m_row = -1;
    QPointer<QMenu> m_menu;
    QActionGroup* m_group = nullptr;
    QAction* m_translate = nullptr;
};

// Gives the main window its language object and Language menu (before the
// menu `before`, or at the end) and loads the stored language.
LanguageManager* InstallLanguage(QMainWindow* window, QMenu* before = nullptr);

// The project's page for translators, opened by the last menu item.
inline constexpr const char* kTranslationPage = "https://orvanta.org/translate";

}  // namespace orv::ui
