#pragma once

// The image properties dialog: the volume texts of both descriptors and
// the file-system options of the current data image, used by the next save.

#include <QDialog>
#include <array>

#include "isodoc/VeltoISOControl.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QScrollArea;

namespace orv::ui {

using isodoc::VeltoISOControl;

// Options that hold for the whole run rather than one document. They are
// deliberately not stored between runs: a forced serial number carried
// silently into a later session would change images unasked.
struct PropertyRunOptions {
    bool jolietFollowsIso = true;
    bool correctPrimarySerial = false;
    bool keepPrimarySerial = true;
    std::uint32_t primarySerialValue = 0;
    bool correctJolietSerial = false;
    bool keepJolietSerial = true;
    std::uint32_t jolietSerialValue = 0;
};
// Puts the run's serial-number options into a document's save settings.
void ApplyRunOptions(const PropertyRunOptions& options, isodoc::SaveSettings& settings);

class TVeltoPropertyForm : public QDialog {
    Q_OBJECT
public:
    TVeltoPropertyForm(VeltoISOControl& doc, PropertyRunOptions& options, QWidget* parent = nullptr);

    // OK: the texts and options go to the document and the run.
    void accept() override;

private:
    // One descriptor's serial-number controls.
    struct SerialControls {
        QCheckBox* correct;
        QRadioButton* keep;
        QRadioButton* with;
        QLineEdit* value;
        QLabel* number;
    };
    QWidget* createTextsPage();
    QWidget* createOptionsPage();
    QWidget* createSerialGroup(SerialControls& c, bool joliet);
    void loadFromDocument();
    void loadEdits(bool joliet);
    void storeEdits();
    void modeChanged(int index);
    void jolietToggled(bool on);
    void updateEnabled();
    std::uint16_t udfRevision() const;
    void fitScreen(QWidget* page, QScrollArea* scroll);

    VeltoISOControl& m_doc;
    PropertyRunOptions& m_options;
    isodoc::VolumeTexts m_primary;
    isodoc::VolumeTexts m_joliet;
    bool m_showsJoliet = false;

    std::array<QLineEdit*, 9> m_edits {};  // in descriptor order
    QComboBox* m_mode = nullptr;
    QCheckBox* m_jolietBox = nullptr;
    QCheckBox* m_rockRidgeBox = nullptr;
    QCheckBox* m_followBox = nullptr;
    QCheckBox* m_udfBox = nullptr;
    QComboBox* m_udfRevision = nullptr;
    QCheckBox* m_allocateBox = nullptr;
    std::array<QRadioButton*, 3> m_levels {};
    SerialControls m_serials[2] {};  // primary, supplementary
};

}  // namespace orv::ui
