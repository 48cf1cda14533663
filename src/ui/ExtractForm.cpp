/*
 * Shows a dialog that picks a local destination folder for extracting from an image: a folder tree
 * of the whole file system, a label with the chosen path, a new-folder button, a choice between
 * selected and all files, and the open-folder and overwrite options. setDestination is the one
 * place that sets m_path, the label and whether OK is enabled. Both changes of the tree's current
 * item and renames of the chosen folder go through it. The caller reads the options through
 * allFiles, openFolder and overwrite.
 */
#include <QCheckBox>
#include <QDir>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "ui/JobForms.h"
#include "ui/UiText.h"

namespace orv::ui {

TISOExtractForm::TISOExtractForm(bool haveSelection, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ISOExtractForm"));
    setWindowTitle(QStringLiteral("Extract to ..."));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_model = new QFileSystemModel(this);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    m_model->setReadOnly(false);  // the new folder is renamed in place
    m_model->setRootPath(QDir::rootPath());
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("ExtractShellTree"));
    m_tree->setModel(m_model);
    // Keeps only the name column.
    for (int c = 1; c < m_model->columnCount(); ++c) m_tree->hideColumn(c);
    m_tree->header()->hide();
    // Editing starts only on the edit key or from code, as in newFolder, so a plain click never
    // starts a rename.
    m_tree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    m_pathLabel = new QLabel(this);
    m_pathLabel->setObjectName(QStringLiteral("PathLabel"));
    m_pathLabel->setMinimumWidth(200);
    auto* newFolder = new QToolButton(this);
    newFolder->setObjectName(QStringLiteral("SpeedButton1"));
    newFolder->setIcon(ThemeIcon("folder-new", QStyle::SP_FileDialogNewFolder));
    newFolder->setToolTip(QStringLiteral("New folder"));
    connect(newFolder, &QToolButton::clicked, this, &TISOExtractForm::newFolder);

    auto* files = new QGroupBox(QStringLiteral("Files"), this);
    m_selected = new QRadioButton(QStringLiteral("&Selected files"), files);
    m_selected->setObjectName(QStringLiteral("SelRadioButton"));
    m_all = new QRadioButton(QStringLiteral("&All files"), files);
    m_all->setObjectName(QStringLiteral("AllRadioButton"));
    // With nothing selected the "Selected" choice is disabled and "All" is checked instead.
    m_selected->setEnabled(haveSelection);
    (haveSelection ? m_selected : m_all)->setChecked(true);
    auto* filesLayout = new QHBoxLayout(files);
    filesLayout->addWidget(m_selected);
    filesLayout->addWidget(m_all);
    filesLayout->addStretch();

    m_openFolder = new QCheckBox(QStringLiteral("&Open the folder after extract"), this);
    m_openFolder->setObjectName(QStringLiteral("FolderCheckBox"));
    m_openFolder->setChecked(true);
    m_overwrite = new QCheckBox(QStringLiteral("Overwrite &exist files"), this);
    m_overwrite->setObjectName(QStringLiteral("OWCheckBox"));
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QStringLiteral("OkBitBtn"));
    m_ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("BitBtn2"));
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_pathLabel, 1);
    pathRow->addWidget(newFolder);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree, 1);
    layout->addLayout(pathRow);
    layout->addWidget(files);
    layout->addWidget(m_openFolder);
    layout->addWidget(m_overwrite);
    layout->addLayout(buttons);
    resize(460, 520);

    // Picking a folder in the tree makes it the destination.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& i) { setDestination(m_model->filePath(i)); });
    // A folder renamed in place (the new folder just made) keeps being the destination.
    connect(m_model, &QFileSystemModel::fileRenamed, this,
            [this](const QString& folder, const QString& oldName, const QString& newName) {
                const QString old = QDir(folder).filePath(oldName);
                // The path is rebuilt in the new name. For folder "/home/u", renamed "New Folder"
                // to "Out": the destination "/home/u/New Folder" becomes "/home/u/Out", and
                // "/home/u/New Folder/a" becomes "/home/u/Out/a". The "/" added to old keeps
                // "/home/u/New Folder 1" from matching.
                if (m_path == old) setDestination(QDir(folder).filePath(newName));
                else if (m_path.startsWith(old + QLatin1Char('/')))
                    setDestination(QDir(folder).filePath(newName) + m_path.mid(old.size()));
            });
    // The dialog starts at the home folder.
    setDestination(QDir::homePath());
}

void TISOExtractForm::setDestination(const QString& path) {
    m_path = path;
    m_pathLabel->setText(path);
    m_pathLabel->setToolTip(path);
    // OK stays disabled while no destination is set.
    m_ok->setEnabled(!path.isEmpty());
    // The tree is moved only when it does not already show this folder. So a change that started
    // in the tree does not move the tree again.
    if (m_model->index(path) != m_tree->currentIndex()) RevealFolder(m_tree, m_model, path);
}

void TISOExtractForm::newFolder() {
    // Without a destination there is no folder to create into.
    if (m_path.isEmpty()) return;
    QDir dir(m_path);
    QString name = QStringLiteral("New Folder");
    for (int n = 1; dir.exists(name); ++n) name = QStringLiteral("New Folder %1").arg(n);
    QModelIndex created = m_model->mkdir(m_model->index(m_path), name);
    if (!created.isValid()) return;
    // Making the new folder current sets it as the destination through currentChanged. The rename
    // that follows keeps it there through the fileRenamed hook.
    m_tree->setCurrentIndex(created);
    m_tree->edit(created);
}

bool TISOExtractForm::allFiles() const { return m_all->isChecked(); }
bool TISOExtractForm::openFolder() const { return m_openFolder->isChecked(); }
bool TISOExtractForm::overwrite() const { return m_overwrite->isChecked(); }

}  // namespace orv::ui
