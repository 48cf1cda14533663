/*
 * The Properties dialog edits a document's primary and Joliet volume texts, its file system and
 * level options and the two serial-number options. The constructor builds the controls, then
 * loadFromDocument copies the document's text blocks into the working copies m_primary and
 * m_joliet and fills every control from them. The mode box picks which block the nine edits show;
 * modeChanged stores the shown edits into that block before loading the other one. The document
 * and the options are written only in accept, so Cancel leaves both as they were.
 */
#include "ui/PropertyForm.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "isodoc/VolumeTextsEdit.h"

namespace orv::ui {
namespace {

using isodoc::VolumeField;

// One edit box: the descriptor field it edits, its object name and its caption. m_edits is indexed
// by the field's enum value, not by position in kEdits, because loadEdits and storeEdits walk the
// indexes and cast each one back to a VolumeField.
struct EditInfo {
    VolumeField field;
    const char* name;
    const char* caption;
};
// The edit boxes in the order shown; each names its descriptor field.
constexpr EditInfo kEdits[] = {
    {VolumeField::Volume, "VolEdit", "Volume Label"},
    {VolumeField::System, "SysIdEdit", "System Identifier"},
    {VolumeField::VolumeSet, "VolSetEdit", "Volume Set"},
    {VolumeField::Publisher, "PubEdit", "Publisher"},
    {VolumeField::Preparer, "DataPreEdit", "Data Preparer"},
    {VolumeField::Application, "AppIdEdit", "Application"},
    {VolumeField::CopyrightFile, "CopyrightEdit", "Copyright File"},
    {VolumeField::AbstractFile, "AbsFileEdit", "Abstract File"},
    {VolumeField::BibliographicFile, "BibGraphEdit", "Bibliographic File"},
};
// Radio texts whose position is the stored interchange level: accept saves the checked button's
// index (0, 1 or 2), and loadFromDocument checks the button at that index.
constexpr const char* kLevelTexts[] = {
    "ISO Level 1 (DOS: Max. of 11 = 8 + 3 chars)",
    "ISO Level 2 (Windows/Unix: Max. of 31 chars)",
    "ISO 9660:1999 v2 (Max. of 207)",
};

// Sets the object name and returns the same pointer, so a widget can be created and named in one
// expression.
template <class T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// The field's enum value, used as an index into m_edits and isodoc::kVolumeFieldTypedLimits.
std::size_t index(VolumeField f) { return static_cast<std::size_t>(f); }

// Field texts as the writer sees them: trailing blanks and zeros are padding.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    // For example "DISC  " followed by zero bytes becomes "DISC", and a text of only blanks
    // becomes empty.
    return text;
}

// The writer takes both Volume Identifiers from the label, so that field
// of a block is not compared.
bool sameTexts(const isodoc::VolumeTexts& a, const isodoc::VolumeTexts& b, bool joliet) {
    // Every field but Volume is compared after trimming, so two blocks that differ only in
    // trailing padding count as the same.
    for (const EditInfo& e : kEdits)
        if (e.field != VolumeField::Volume &&
            trimmed(isodoc::VolumeFieldText(a, e.field, joliet)) != trimmed(isodoc::VolumeFieldText(b, e.field, joliet)))
            return false;
    return true;
}

// Parses the edit as decimal and clamps the result to 32 bits: the validator allows ten digits, so
// "9999999999" becomes 0xFFFFFFFF. Empty text gives 0.
std::uint32_t serialValue(const QLineEdit* edit) {
    const qulonglong v = edit->text().toULongLong();
    return static_cast<std::uint32_t>(std::min<qulonglong>(v, 0xFFFFFFFFull));
}

}  // namespace

// Copies the six serial-number choices into the save settings; accept calls it last, so the writer
// sees what the dialog chose.
void ApplyRunOptions(const PropertyRunOptions& o, isodoc::SaveSettings& s) {
    s.correctPrimarySerial = o.correctPrimarySerial;
    s.keepPrimarySerial = o.keepPrimarySerial;
    s.primarySerialValue = o.primarySerialValue;
    s.correctJolietSerial = o.correctJolietSerial;
    s.keepJolietSerial = o.keepJolietSerial;
    s.jolietSerialValue = o.jolietSerialValue;
}

// The order matters: every control must exist before loadFromDocument fills it, and fitScreen
// comes last because it measures the filled page.
TVeltoPropertyForm::TVeltoPropertyForm(VeltoISOControl& doc, PropertyRunOptions& options, QWidget* parent)
    : QDialog(parent), m_doc(doc), m_options(options) {
    setObjectName(QStringLiteral("VeltoPropertyForm"));
    setWindowTitle(QStringLiteral("Properties"));
    // Two columns in a scroll area, the buttons below it: the whole dialog
    // fits a 1024x768 screen, and a smaller one can still reach OK.
    auto* page = new QWidget;
    auto* columns = new QHBoxLayout(page);
    columns->setContentsMargins(0, 0, 0, 0);
    auto* left = new QVBoxLayout;
    left->addWidget(createTextsPage());
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(createOptionsPage());
    // Index 0 is the primary group and index 1 the Joliet group; loadFromDocument, updateEnabled
    // and accept all use this order.
    for (int i = 0; i < 2; ++i) right->addWidget(createSerialGroup(m_serials[i], i == 1));
    right->addStretch();
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    auto* scroll = named(new QScrollArea(this), "PropertyScrollBox");
    scroll->setWidget(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Width is handled by fitScreen's minimum width, so only vertical scrolling is offered.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TVeltoPropertyForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TVeltoPropertyForm::reject);
    layout->addWidget(buttons);
    loadFromDocument();
    fitScreen(page, scroll);
}

// The size the contents ask for, but never taller or wider than the screen's
// free area; the scroll area takes what does not fit.
void TVeltoPropertyForm::fitScreen(QWidget* page, QScrollArea* scroll) {
    // The vertical scroll bar's width is added so that the bar does not cover the right column
    // when it appears.
    const QSize wanted = page->sizeHint() + QSize(scroll->verticalScrollBar()->sizeHint().width(), 0);
    // This fallback is used only when neither the parent nor the dialog reports a screen.
    QRect avail(0, 0, 1024, 768);
    if (const QScreen* s = parentWidget() ? parentWidget()->screen() : screen()) avail = s->availableGeometry();
    const int frame = 40;  // title bar and borders the window manager adds
    // The minimum height is at most 200, so on a short screen the dialog can shrink and the page
    // scrolls while the buttons stay reachable.
    scroll->setMinimumSize(std::min(wanted.width(), avail.width() - frame), std::min(200, wanted.height()));
    // The dialog's hint minus the scroll area's hint leaves the height of the button box and the
    // layout margins.
    const int buttonsHeight = sizeHint().height() - scroll->sizeHint().height();
    // For example, contents of 700x900 with buttonsHeight 50 on a free area of 1024x768 give
    // min(724, 1008) = 724 wide and min(974, 728) = 728 tall.
    resize(std::min(wanted.width() + 24, avail.width() - 16),
           std::min(wanted.height() + buttonsHeight + 24, avail.height() - frame));
}

QWidget* TVeltoPropertyForm::createTextsPage() {
    auto* box = named(new QGroupBox(this), "VolumeGroupBox");
    auto* form = new QFormLayout(box);
    m_mode = named(new QComboBox(box), "ISOModeComboBox");
    // Index 0 shows the ISO9660 block and index 1 the Joliet block; modeChanged treats index 1 as
    // Joliet.
    m_mode->addItems({QStringLiteral("ISO9660"), QStringLiteral("Joliet")});
    form->addRow(m_mode);
    for (const EditInfo& e : kEdits) {
        auto* edit = named(new QLineEdit(box), e.name);
        m_edits[index(e.field)] = edit;
        form->addRow(QString::fromLatin1(e.caption), edit);
    }
    // The connection is made after the items and the edits exist, so the index change caused by
    // filling the box cannot call modeChanged on missing edits.
    connect(m_mode, &QComboBox::currentIndexChanged, this, &TVeltoPropertyForm::modeChanged);
    return box;
}

QWidget* TVeltoPropertyForm::createOptionsPage() {
    auto* box = named(new QGroupBox(this), "OptionsGroupBox");
    auto* v = new QVBoxLayout(box);
    auto* note = named(new QLabel(QStringLiteral("If you want to add long file name or folder into ISO file, please "
                                                 "choose \"Joliet\" (for Windows) or \"Rock Ridge\" (for Unix,Linux)."),
                                  box),
                       "NoteLabel");
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: red"));
    v->addWidget(note);
    auto* row = new QHBoxLayout;
    m_jolietBox = named(new QCheckBox(QStringLiteral("Joliet"), box), "JolietCheckBox");
    m_rockRidgeBox = named(new QCheckBox(QStringLiteral("Rock Ridge"), box), "RockRidgeCheckBox");
    m_udfBox = named(new QCheckBox(QStringLiteral("UDF"), box), "UDFCheckBox");
    m_udfBox->setToolTip(QStringLiteral("Also write a UDF file system over the same files (needed for files "
                                        "over 4 GB on some systems). Saved as a new image."));
    m_udfRevision = named(new QComboBox(box), "UDFRevisionComboBox");
    m_udfRevision->addItems({QStringLiteral("1.02"), QStringLiteral("2.01")});
    for (QCheckBox* c : {m_jolietBox, m_rockRidgeBox, m_udfBox}) row->addWidget(c);
    row->addWidget(m_udfRevision);
    // The revision choice is usable only while UDF is checked.
    connect(m_udfBox, &QCheckBox::toggled, m_udfRevision, &QWidget::setEnabled);
    row->addStretch();
    v->addLayout(row);
    m_followBox = named(new QCheckBox(QStringLiteral("Also use the ISO9660 text  for Joliet"), box),
                        "JolietFollowCheckBox");
    v->addWidget(m_followBox);
    const char* levelNames[] = {"Level1RadioButton", "Level2RadioButton", "Level3RadioButton"};
    // The three level buttons are the only radio buttons in this group box, so checking one
    // unchecks the others.
    for (int i = 0; i < 3; ++i) v->addWidget(m_levels[i] = named(new QRadioButton(kLevelTexts[i], box), levelNames[i]));
    m_allocateBox = named(new QCheckBox(QStringLiteral("The same files are only allocated once."), box),
                          "AllocateOnceCheckBox");
    v->addWidget(m_allocateBox);
    v->addWidget(new QLabel(QStringLiteral("This optimization will slow the speed of saving iso file."), box));
    connect(m_jolietBox, &QCheckBox::toggled, this, &TVeltoPropertyForm::jolietToggled);
    connect(m_followBox, &QCheckBox::toggled, this, &TVeltoPropertyForm::updateEnabled);
    return box;
}

QWidget* TVeltoPropertyForm::createSerialGroup(SerialControls& c, bool joliet) {
    const QString which = joliet ? QStringLiteral("Joliet") : QStringLiteral("Primary");
    auto* box = new QGroupBox(this);
    box->setObjectName(which + QStringLiteral("SerialGroupBox"));
    auto* grid = new QGridLayout(box);
    c.correct = new QCheckBox(joliet ? QStringLiteral("Correct the serial number of  Supplementary Volume Descriptor")
                                     : QStringLiteral("Correct the serial number of  Primary Volume Descriptor"),
                              box);
    c.number = new QLabel(box);
    c.keep = new QRadioButton(QStringLiteral("Keep serial number with original value."), box);
    c.with = new QRadioButton(QStringLiteral("Keep serial nunber with "), box);
    c.value = new QLineEdit(box);
    // Accepts up to ten digits, which can exceed 32 bits; serialValue clamps the value.
    c.value->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,10}")), c.value));
    c.correct->setObjectName(which + QStringLiteral("SerialCheckBox"));
    c.number->setObjectName(which + QStringLiteral("SNLabel"));
    c.keep->setObjectName(which + QStringLiteral("KeepRadioButton"));
    c.with->setObjectName(which + QStringLiteral("ValueRadioButton"));
    c.value->setObjectName(which + QStringLiteral("SerialEdit"));
    grid->addWidget(c.correct, 0, 0, 1, 2);
    grid->addWidget(c.number, 0, 2);
    grid->addWidget(c.keep, 1, 0, 1, 3);
    grid->addWidget(c.with, 2, 0);
    grid->addWidget(c.value, 2, 1, 1, 2);
    // Toggling "correct" or the value button changes which serial controls are usable, so the
    // enabled states are recomputed.
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(c.correct), static_cast<QAbstractButton*>(c.with)})
        connect(b, &QAbstractButton::toggled, this, &TVeltoPropertyForm::updateEnabled);
    return box;
}

void TVeltoPropertyForm::loadFromDocument() {
    // The dialog works on these copies; the document's blocks change only in accept.
    m_primary = m_doc.primaryTexts;
    m_joliet = m_doc.jolietTexts;
    // The writer takes the volume identifier from the label.
    isodoc::SetVolumeFieldText(m_primary, VolumeField::Volume, m_doc.volumeLabel, false);
    m_jolietBox->setChecked(m_doc.jolietForSaving != 0);
    m_rockRidgeBox->setChecked(m_doc.saveSettings.rockRidge);
    m_allocateBox->setChecked(m_doc.saveSettings.allocateOnce);
    // Levels above 2 show as the third button.
    m_levels[std::min<std::uint32_t>(m_doc.interchangeLevel, 2)]->setChecked(true);
    m_followBox->setChecked(m_options.jolietFollowsIso);
    m_udfBox->setChecked(m_doc.saveSettings.udf);
    // Only 0x0201 selects "2.01"; any other stored value shows "1.02".
    m_udfRevision->setCurrentIndex(m_doc.saveSettings.udfRevision == 0x0201 ? 1 : 0);
    m_udfRevision->setEnabled(m_doc.saveSettings.udf);
    const bool correct[2] = {m_options.correctPrimarySerial, m_options.correctJolietSerial};
    const bool keep[2] = {m_options.keepPrimarySerial, m_options.keepJolietSerial};
    const std::uint32_t value[2] = {m_options.primarySerialValue, m_options.jolietSerialValue};
    const std::uint32_t current[2] = {m_doc.primarySerial, m_doc.jolietSerial};
    for (int i = 0; i < 2; ++i) {
        SerialControls& c = m_serials[i];
        c.correct->setChecked(correct[i]);
        (keep[i] ? c.keep : c.with)->setChecked(true);
        c.value->setText(QString::number(value[i]));
        c.number->setText(QString::asprintf("SN: %u", current[i]));
    }
    // The primary block is shown first; jolietToggled then resets the mode box if Joliet is off
    // and sets the enabled states.
    loadEdits(false);
    jolietToggled(m_jolietBox->isChecked());
}

void TVeltoPropertyForm::loadEdits(bool joliet) {
    const isodoc::VolumeTexts& block = joliet ? m_joliet : m_primary;
    for (std::size_t i = 0; i < m_edits.size(); ++i) {
        const QString text =
            QString::fromStdString(isodoc::VolumeFieldText(block, static_cast<VolumeField>(i), joliet));
        // The limit refuses typing past it; a longer text read from an
        // image is kept whole rather than cut on the way to the box.
        m_edits[i]->setMaxLength(std::max<int>(isodoc::kVolumeFieldTypedLimits[i], text.size()));
        m_edits[i]->setText(text);
    }
    // Remembered so that storeEdits writes the edits back into the block they were loaded from.
    m_showsJoliet = joliet;
}

void TVeltoPropertyForm::storeEdits() {
    isodoc::VolumeTexts& block = m_showsJoliet ? m_joliet : m_primary;
    for (std::size_t i = 0; i < m_edits.size(); ++i)
        isodoc::SetVolumeFieldText(block, static_cast<VolumeField>(i), m_edits[i]->text().toStdString(),
                                   m_showsJoliet);
}

void TVeltoPropertyForm::modeChanged(int index) {
    // Storing before loading keeps the edits of the block being left; loading first would lose
    // them.
    storeEdits();
    loadEdits(index == 1);
    updateEnabled();
}

void TVeltoPropertyForm::jolietToggled(bool on) {
    // Turning Joliet off returns to the ISO9660 view. If the index changes, modeChanged runs and
    // stores the Joliet edits first.
    if (!on) m_mode->setCurrentIndex(0);
    updateEnabled();
}

void TVeltoPropertyForm::updateEnabled() {
    const bool joliet = m_jolietBox->isChecked();
    m_mode->setEnabled(joliet);
    m_followBox->setEnabled(joliet);
    // The edits are disabled while the Joliet block is shown and follow is on, because accept
    // overwrites the Joliet texts with the primary ones.
    const bool editsOn = !(m_showsJoliet && m_followBox->isChecked());
    for (QLineEdit* e : m_edits) e->setEnabled(editsOn);
    for (int i = 0; i < 2; ++i) {
        SerialControls& c = m_serials[i];
        // The Joliet serial group is usable only with Joliet on; the radios need "correct", and
        // the number edit also needs the value button.
        const bool groupOn = i == 0 || joliet;
        const bool radios = groupOn && c.correct->isChecked();
        c.correct->setEnabled(groupOn);
        c.keep->setEnabled(radios);
        c.with->setEnabled(radios);
        c.value->setEnabled(radios && c.with->isChecked());
    }
}

// Index 1 gives revision 2.01 (0x0201); anything else gives 1.02 (0x0102).
std::uint16_t TVeltoPropertyForm::udfRevision() const { return m_udfRevision->currentIndex() == 1 ? 0x0201 : 0x0102; }

void TVeltoPropertyForm::accept() {
    storeEdits();
    // The edits are stored first, so the copy includes any change the user made to the primary
    // block.
    if (m_followBox->isChecked()) isodoc::CopyPrimaryToJoliet(m_primary, m_joliet);
    // The level is the index of the checked button; if none is checked it stays 0.
    std::uint32_t level = 0;
    for (std::uint32_t i = 0; i < 3; ++i)
        if (m_levels[i]->isChecked()) level = i;
    const std::string label = isodoc::VolumeFieldText(m_primary, VolumeField::Volume, false);
    const bool labelChanged = trimmed(m_doc.volumeLabel) != trimmed(label);
    // Computed before the document is overwritten, because it compares against the document's old
    // values. The UDF revision counts only while UDF is on, and the serial options never count as
    // a change.
    const bool changed = !sameTexts(m_doc.primaryTexts, m_primary, false) ||
                         !sameTexts(m_doc.jolietTexts, m_joliet, true) || labelChanged ||
                         m_doc.interchangeLevel != level ||
                         (m_doc.jolietForSaving != 0) != m_jolietBox->isChecked() ||
                         m_doc.saveSettings.rockRidge != m_rockRidgeBox->isChecked() ||
                         m_doc.saveSettings.allocateOnce != m_allocateBox->isChecked() ||
                         m_doc.saveSettings.udf != m_udfBox->isChecked() ||
                         (m_udfBox->isChecked() && m_doc.saveSettings.udfRevision != udfRevision());
    m_doc.primaryTexts = m_primary;
    m_doc.jolietTexts = m_joliet;
    // The label is set only when it changed, ignoring trailing padding.
    if (labelChanged) isodoc::SetVolumeLabel(m_doc, label);
    m_doc.interchangeLevel = level;
    m_doc.jolietForSaving = m_jolietBox->isChecked() ? 1 : 0;
    m_doc.saveSettings.rockRidge = m_rockRidgeBox->isChecked();
    m_doc.saveSettings.allocateOnce = m_allocateBox->isChecked();
    m_options.jolietFollowsIso = m_followBox->isChecked();
    m_doc.saveSettings.udf = m_udfBox->isChecked();
    // With UDF off, the stored revision is left as it was.
    if (m_udfBox->isChecked()) m_doc.saveSettings.udfRevision = udfRevision();
    m_options.correctPrimarySerial = m_serials[0].correct->isChecked();
    m_options.keepPrimarySerial = m_serials[0].keep->isChecked();
    m_options.primarySerialValue = serialValue(m_serials[0].value);
    m_options.correctJolietSerial = m_serials[1].correct->isChecked();
    m_options.keepJolietSerial = m_serials[1].keep->isChecked();
    m_options.jolietSerialValue = serialValue(m_serials[1].value);
    ApplyRunOptions(m_options, m_doc.saveSettings);
    // The document is marked modified only when a compared value differs; a change to the serial
    // options alone does not mark it.
    if (changed) m_doc.SetModified(true);
    QDialog::accept();
}

}  // namespace orv::ui
