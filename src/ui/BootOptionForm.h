#pragma once

// "Bootable Option": where the boot image comes from (a boot floppy or a
// boot image file) and, for advanced users, the El Torito emulation, load
// segment and sector count. OK loads the boot image into the document.
// Also the floppy transfers the boot commands run under a progress window.

#include <QDialog>
#include <cstdint>
#include <functional>

namespace orv::isodoc {
class VeltoISOControl;
}

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QTreeWidget;

namespace orv::ui {

// Reads the floppy `device` into `imageFile` (read) or writes `imageFile`
// onto it, under the conversion progress window with `caption`. Returns the
// result code; a cancelled run returns 0 with `cancelled` set.
std::uint32_t RunFloppyTransfer(QWidget* parent, bool read, const QString& caption, const QString& device,
                                const QString& imageFile, bool& cancelled);

class TISOBootOptionForm : public QDialog {
    Q_OBJECT
public:
    // `tempFolder` receives the image of a boot floppy.
    TISOBootOptionForm(isodoc::VeltoISOControl& doc, const QString& tempFolder, QWidget* parent = nullptr);

    // Replaceable so that tests can catch the messages and stand in for the drive.
    std::function<void(const QString& text)> showError;
    // Reads the boot floppy into `file`: 0 or a result code; `cancelled` when stopped.
    std::function<std::uint32_t(const QString& file, bool& cancelled)> readFloppy;

    // OK: checks the fields, loads the boot image and closes on success.
    void okClicked();
    // The file a boot floppy is read into: "tmpboot.img" in the temporary
    // folder, or a fresh variant while that name holds an image already
    // (the document may have loaded it, and a failed read removes its file).
    QString floppyImagePath() const;

private:
    void updateControls();
    void browseImageFile();
    void fillBootEntries();

    isodoc::VeltoISOControl& m_doc;
    QString m_tempFolder;
    QRadioButton* m_fromFloppy;
    QRadioButton* m_fromMbi;
    QRadioButton* m_fromFile;
    QLineEdit* m_mbiEdit;
    QToolButton* m_mbiBrowse;
    QLineEdit* m_fileEdit;
    QToolButton* m_fileBrowse;
    QCheckBox* m_expert;
    QGroupBox* m_expertGroup;
    QComboBox* m_emulation;
    QLineEdit* m_loadSegment;
    QLineEdit* m_sectorCount;
    QPushButton* m_ok;
    QTreeWidget* m_entries;
};

}  // namespace orv::ui
