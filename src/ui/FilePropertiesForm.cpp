#include "ui/FilePropertiesForm.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "isodoc/EditOperations.h"
#include "ui/IsoModels.h"
#include "ui/UiText.h"

namespace orv::ui {
namespace {

// What the selected rows hold: bytes, sectors and, below directories, files and folders.
struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t sectors = 0;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
};

void addUp(const VeltoISONodeObject& node, Totals& t) {
    if (!node.IsDirectory()) {
        t.bytes += node.size;
        t.sectors += (std::uint64_t(node.size) + 2047) / 2048;
        return;
    }
    for (const auto& child : static_cast<const isodoc::VeltoISONodeTree&>(node).Children()) {
        ++(child->IsDirectory() ? t.folders : t.files);
        addUp(*child, t);
    }
}

QString byteText(std::uint64_t bytes) { return GroupThousands(bytes) + QStringLiteral(" bytes"); }

QString locationOf(const VeltoISONodeObject* node) {
    return QString::fromStdString(node->parent ? isodoc::GetNodePath(node->parent, false) : std::string("\\"));
}

}  // namespace

TFilePropertiesForm::TFilePropertiesForm(VeltoISOControl& doc, std::vector<VeltoISONodeObject*> nodes,
                                         QWidget* parent)
    : QDialog(parent), m_doc(doc), m_nodes(std::move(nodes)) {
    setObjectName(QStringLiteral("FilePropertiesForm"));
    setWindowTitle(QStringLiteral("Properties"));
    Totals totals;
    bool anyDirectory = false;
    int hidden = 0;
    for (const VeltoISONodeObject* n : m_nodes) {
        addUp(*n, totals);
        anyDirectory |= n->IsDirectory();
        hidden += n->IsHidden() ? 1 : 0;
    }
    auto* form = new QFormLayout;
    const bool single = m_nodes.size() == 1;
    FileTypeCache types;
    const VeltoISONodeObject* first = m_nodes.empty() ? nullptr : m_nodes.front();
    form->addRow(QStringLiteral("Name:"), new QLabel(single ? QString::fromStdString(first->name)
                                                            : QStringLiteral("%1 items").arg(m_nodes.size())));
    form->addRow(QStringLiteral("Type:"), new QLabel(single ? types.typeName(*first) : QString()));
    form->addRow(QStringLiteral("Location:"), new QLabel(first ? locationOf(first) : QString()));
    form->addRow(QStringLiteral("Size:"), new QLabel(byteText(totals.bytes)));
    form->addRow(QStringLiteral("Size on disk:"), new QLabel(byteText(totals.sectors * 2048)));
    if (anyDirectory)
        form->addRow(QStringLiteral("Contains:"),
                     new QLabel(QStringLiteral("%1 Files, %2 Folders").arg(totals.files).arg(totals.folders)));
    // An image records one date per item; it stands for all three.
    const QString date = single ? QString::fromStdString(first->DateText()) : QString();
    for (const char* caption : {"Created:", "Modified:", "Accessed:"})
        form->addRow(QString::fromLatin1(caption), new QLabel(date));
    m_hide = new QCheckBox(QStringLiteral("Hide"), this);
    m_hide->setObjectName(QStringLiteral("HideCheckBox"));
    m_hide->setTristate(true);
    m_hide->setCheckState(hidden == 0 ? Qt::Unchecked
                                      : hidden == int(m_nodes.size()) ? Qt::Checked : Qt::PartiallyChecked);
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
    if (m_hide->checkState() != Qt::PartiallyChecked) hidden = m_hide->checkState() == Qt::Checked;
    // The engine marks the document modified when a flag changed.
    isodoc::SetHidden(m_doc, m_nodes, hidden);
    QDialog::accept();
}

}  // namespace orv::ui
