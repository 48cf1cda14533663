/*
 * Shows the properties dialog for the selected items of either image kind. Each constructor sums
 * the selection into a Summary with the shared addUp walk and fills name, type, location and date
 * from the first node. It also stores a closure that applies the Hide choice to the same nodes in
 * that document. build then lays out the form from the Summary alone, so both image kinds share
 * one layout. accept turns the three-state box into an optional value and runs the closure before
 * closing.
 */
#include "ui/FilePropertiesForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "diskimage/DIEditOperations.h"
#include "isodoc/EditOperations.h"
#include "ui/IsoModels.h"
#include "ui/UiText.h"

namespace orv::ui {
namespace {

using Summary = TFilePropertiesForm::Summary;

// Bytes, space taken in whole units and, below directories, files and
// folders. Works on data-image and disk-image nodes alike.
template <class Node, class Children>
void addUp(const Node& node, std::uint64_t unit, Summary& s, Children children) {
    // Files add their own size. Directories add only through what they contain.
    if (!node.IsDirectory()) {
        s.bytes += node.size;
        // Rounds each file up to whole units. With size 5000 and unit 2048: (5000+2047)/2048 = 3
        // units, so 6144 bytes on disk. A size of 0 takes 0 bytes.
        s.onDisk += (std::uint64_t(node.size) + unit - 1) / unit * unit;
        return;
    }
    for (const auto& child : children(node)) {
        // Counts every descendant but not the selected items themselves. A selected folder holding
        // two files and a subfolder with one file gives 3 files and 1 folder.
        ++(child->IsDirectory() ? s.folders : s.files);
        addUp(*child, unit, s, children);
    }
}

QString byteText(std::uint64_t bytes) { return GroupThousands(bytes) + QStringLiteral(" bytes"); }

}  // namespace

TFilePropertiesForm::TFilePropertiesForm(VeltoISOControl& doc, std::vector<VeltoISONodeObject*> nodes,
                                         QWidget* parent)
    : QDialog(parent) {
    Summary s;
    s.count = static_cast<int>(nodes.size());
    // addUp calls this only for directory nodes, which it treats as VeltoISONodeTree to reach
    // their children.
    auto children = [](const VeltoISONodeObject& n) -> const auto& {
        return static_cast<const isodoc::VeltoISONodeTree&>(n).Children();
    };
    for (const VeltoISONodeObject* n : nodes) {
        // Data-image space is counted in 2048-byte units.
        addUp(*n, 2048, s, children);
        // anyDirectory and hidden look only at the selected items, not at their contents.
        s.anyDirectory |= n->IsDirectory();
        s.hidden += n->IsHidden() ? 1 : 0;
    }
    // With an empty selection the name, type, location and date stay empty.
    if (!nodes.empty()) {
        const VeltoISONodeObject* first = nodes.front();
        FileTypeCache types;
        s.name = QString::fromStdString(first->name);
        s.type = types.typeName(*first);
        // A node with no parent is placed at "\".
        s.location = QString::fromStdString(first->parent ? isodoc::GetNodePath(first->parent, false) : "\\");
        s.date = QString::fromStdString(first->DateText());
    }
    // The engine marks the document modified when a flag changed.
    m_applyHidden = [&doc, nodes](std::optional<bool> hidden) { isodoc::SetHidden(doc, nodes, hidden); };
    build(s);
}

TFilePropertiesForm::TFilePropertiesForm(diskimage::VeltoDIControl& doc, std::vector<diskimage::VeltoDIObject*> nodes,
                                         QWidget* parent)
    : QDialog(parent) {
    Summary s;
    s.count = static_cast<int>(nodes.size());
    auto children = [](const diskimage::VeltoDIObject& n) -> const auto& { return n.children; };
    for (const diskimage::VeltoDIObject* n : nodes) {
        // The document's cluster size is the unit, raised to at least 1 so that addUp never
        // divides by zero.
        addUp(*n, std::max<std::uint32_t>(doc.clusterSize, 1), s, children);
        s.anyDirectory |= n->IsDirectory();
        s.hidden += n->IsHidden() ? 1 : 0;
    }
    if (!nodes.empty()) {
        const diskimage::VeltoDIObject* first = nodes.front();
        FileTypeCache types;
        s.name = QString::fromStdString(first->name);
        s.type = types.typeName(first->IsDirectory(), QString::fromStdString(first->extension));
        s.location = QString::fromStdString(first->parent ? first->parent->GetNodePath(false) : "\\");
        s.date = QString::fromStdString(first->dateText);
    }
    m_applyHidden = [&doc, nodes](std::optional<bool> hidden) { diskimage::SetHidden(doc, nodes, hidden); };
    build(s);
}

void TFilePropertiesForm::build(const Summary& s) {
    setObjectName(QStringLiteral("FilePropertiesForm"));
    setWindowTitle(QStringLiteral("Properties"));
    auto* form = new QFormLayout;
    const bool single = s.count == 1;
    // With several items the name shows "N items", and the type and dates stay blank.
    form->addRow(QStringLiteral("Name:"), new QLabel(single ? s.name : QStringLiteral("%1 items").arg(s.count)));
    form->addRow(QStringLiteral("Type:"), new QLabel(single ? s.type : QString()));
    // With several items the location shown is the first item's.
    form->addRow(QStringLiteral("Location:"), new QLabel(s.location));
    form->addRow(QStringLiteral("Size:"), new QLabel(byteText(s.bytes)));
    form->addRow(QStringLiteral("Size on disk:"), new QLabel(byteText(s.onDisk)));
    // The Contains row appears only when a folder is among the selected items.
    if (s.anyDirectory)
        form->addRow(QStringLiteral("Contains:"),
                     new QLabel(QStringLiteral("%1 Files, %2 Folders").arg(s.files).arg(s.folders)));
    // An image records one date per item; it stands for all three.
    const QString date = single ? s.date : QString();
    for (const char* caption : {"Created:", "Modified:", "Accessed:"})
        form->addRow(QString::fromLatin1(caption), new QLabel(date));
    m_hide = new QCheckBox(QStringLiteral("Hide"), this);
    m_hide->setObjectName(QStringLiteral("HideCheckBox"));
    m_hide->setTristate(true);
    // Three states. With 3 items of which 1 is hidden, the box starts partly checked.
    m_hide->setCheckState(s.hidden == 0 ? Qt::Unchecked : s.hidden == s.count ? Qt::Checked : Qt::PartiallyChecked);
    form->addRow(QString(), m_hide);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TFilePropertiesForm::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TFilePropertiesForm::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TFilePropertiesForm::accept() {
    std::optional<bool> hidden;
    // A partly checked box gives no value, so each item keeps its own flag. Otherwise every item
    // is set to hidden or shown.
    if (m_hide->checkState() != Qt::PartiallyChecked) hidden = m_hide->checkState() == Qt::Checked;
    // The change is made before QDialog::accept, so it is done by the time exec returns.
    m_applyHidden(hidden);
    QDialog::accept();
}

}  // namespace orv::ui
