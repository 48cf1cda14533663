#pragma once

// The multi-boot menu windows: "Multi-Boot Image Editor", which edits one
// menu with its items, Information and Help lines and wait options, opens and
// saves ".mbi" files, previews the screen and applies the menu to the data
// image; "Bootable Wizard ", which makes or changes one item; and the
// "Preview" of the menu screen.

#include <QDialog>
#include <QIcon>
#include <QLineEdit>
#include <cstdint>
#include <functional>
#include <vector>

#include "writer/VeltoMultiBootImage.h"

namespace orv::isodoc {
class VeltoISOControl;
class VeltoISONodeFile;
class VeltoISONodeTree;
}  // namespace orv::isodoc

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class QTreeWidget;

namespace orv::ui {

// A hot-key control that takes one key without modifiers and keeps it as a
// Windows virtual-key code (the value the menu stores).
class HotKeyEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit HotKeyEdit(QWidget* parent = nullptr);
    std::uint16_t hotKey() const { return m_key; }
    void setHotKey(std::uint16_t key);
    // The virtual-key code of a Qt key; 0 for keys the menu cannot name.
    static std::uint16_t VirtualKeyOf(int qtKey);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::uint16_t m_key = 0;
};

// "Preview": the menu screen as white text on black.
class TISOMenuPreviewForm : public QDialog {
    Q_OBJECT
public:
    TISOMenuPreviewForm(const QString& text, QWidget* parent = nullptr);
    QString text() const;

private:
    QPlainTextEdit* m_memo;
};

class TISOBootWizardForm : public QDialog {
    Q_OBJECT
public:
    enum Page { TypePage = 0, SourcePage = 1, DescriptionPage = 2, DrivePage = 3 };

    // `doc` is the current data image (may be null: then its source is off).
    TISOBootWizardForm(const writer::_VELTO_BOOT_ITEM& item, isodoc::VeltoISOControl* doc, const QString& tempFolder,
                       QWidget* parent = nullptr);

    const writer::_VELTO_BOOT_ITEM& item() const { return m_item; }
    int currentPage() const;

    // Replaceable so that tests can catch the messages and stand in for the drive.
    std::function<void(const QString& text)> showError;
    // The boot-image save name for a floppy read; "" when cancelled.
    std::function<QString()> askFloppyImageName;
    std::function<std::uint32_t(const QString& file, bool& cancelled)> readFloppy;

    void nextClicked();
    void backClicked();
    void finishClicked();
    // The browse window's choice: a file node of the current image.
    void chooseImageNode(isodoc::VeltoISONodeFile* node);

private:
    void buildTypePage();
    void buildSourcePage();
    void buildDescriptionPage();
    void buildDrivePage();
    void fillFromItem();
    void goTo(int page);
    void updateControls();
    bool takeSource();
    bool takeFromCdImage(const QString& image);
    bool takeFromFloppy();
    void browseCurrentImage();
    void browseLocal(QLineEdit* edit, const QString& filter);

    writer::_VELTO_BOOT_ITEM m_item;
    isodoc::VeltoISOControl* m_doc;
    QString m_tempFolder;
    std::vector<int> m_visited;
    QStackedWidget* m_pages;
    QRadioButton *m_bootImage, *m_bootFloppy, *m_bootHard, *m_reboot;
    QRadioButton *m_noChange, *m_fromFile, *m_fromComp, *m_fromImage, *m_fromFloppy;
    QLineEdit *m_imageFileEdit, *m_fromCompEdit, *m_fromImageEdit;
    QToolButton *m_imageFileBrowse, *m_fromCompBrowse, *m_fromImageBrowse;
    QLineEdit* m_description;
    HotKeyEdit* m_hotKey;
    QComboBox* m_driveList;
    QPushButton *m_back, *m_next, *m_finish;
};

class TISOMultiBootForm : public QDialog {
    Q_OBJECT
public:
    // `doc` is the data image the menu is applied to; `tempFolder` the
    // program's temporary folder.
    TISOMultiBootForm(isodoc::VeltoISOControl* doc, const QString& tempFolder, QWidget* parent = nullptr);

    // Replaceable so that tests can catch messages and answer the dialogs.
    std::function<void(const QString& text)> showError;
    // Runs the wizard on `item`; true (with `item` changed) after Finish.
    std::function<bool(writer::_VELTO_BOOT_ITEM& item)> runWizard;
    std::function<QString()> askOpenName;  // "" when cancelled
    std::function<QString()> askSaveName;
    std::function<void(const QString& text)> showPreview;
    // After a menu was put into the document, and when its "mboot" folder was made.
    std::function<void()> applied;
    std::function<void(isodoc::VeltoISONodeTree& folder)> folderCreated;

    const writer::VeltoMultiBootImage& menu() const { return m_menu; }
    const QString& currentFile() const { return m_file; }
    bool isModified() const { return m_modified; }
    // The selected row, or -1.
    int selectedRow() const;
    void selectRow(int row);

    void addItem();
    void deleteItem();
    void editItem();
    void moveItem(int delta);
    void setDefault();
    void newMenu();
    bool openFile(const QString& fileName = {});
    bool save();
    bool saveAs(const QString& fileName = {});
    void preview();
    std::uint32_t apply();

private:
    void refresh(bool full);
    void writeRow(int row);
    void takeWindowValues();
    void setModified(bool on);
    void updateCaption();
    void updateButtons();
    bool saveTo(const QString& target);

    writer::VeltoMultiBootImage m_menu;
    isodoc::VeltoISOControl* m_doc;
    QString m_tempFolder;
    QString m_file;
    bool m_modified = false;
    QTreeWidget* m_list;
    QPlainTextEdit* m_info;
    QPlainTextEdit* m_help;
    QCheckBox* m_helpBox;
    QCheckBox* m_waitBox;
    QSpinBox* m_timeout;
    QPushButton *m_delete, *m_edit, *m_up, *m_down, *m_default;
};

// The command's icon: a disc with a menu in front of it.
QIcon MultiBootIcon();

// The menu of a multi-boot image file applied to `doc` as the Bootable
// Option window does, with the wait cursor: 0 or the failing result (its
// text already shown through `showError`).
std::uint32_t ApplyMultiBootFile(isodoc::VeltoISOControl& doc, const QString& file, const QString& tempFolder,
                                 const std::function<void(const QString&)>& showError);

}  // namespace orv::ui
