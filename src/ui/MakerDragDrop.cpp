// Drag and drop between the image views, the explorer pane and the desktop.

#include <QApplication>
#include <QDir>
#include <QTimer>

#include "jobs/Extract.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"

namespace orv::ui {

bool TISOMakerForm::dropOnImage(const QMimeData* data, Qt::DropAction action, VeltoISONodeTree* target) {
    if (auto* dragged = qobject_cast<const NodeMimeData*>(data)) {
        std::vector<VeltoISONodeObject*> nodes = dragged->nodes();
        if (nodes.empty() || nodes.front()->document != m_doc.get()) return false;
        // A drop onto one of the dragged items itself is refused.
        if (std::find(nodes.begin(), nodes.end(), target) != nodes.end()) return false;
        const bool move = action != Qt::CopyAction;  // Ctrl held at the drop makes it a copy
        // Questions may follow: leave the drop handler first.
        QTimer::singleShot(0, this, [this, nodes, target, move] {
            isodoc::MoveOrCopy(*m_doc, nodes, *target, move, editCallbacks());
            afterEdit();
        });
        return true;
    }
    if (!data->hasUrls()) return false;
    QStringList paths;
    for (const QUrl& u : data->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    if (paths.isEmpty()) return false;
    QTimer::singleShot(0, this, [this, paths, target] { addPaths(paths, target); });
    return true;
}

QList<QUrl> TISOMakerForm::extractForDrag(const std::vector<VeltoISONodeObject*>& nodes) {
    stopSearches();  // the image has one file position
    TempFolder folder = TempFolder::create();
    if (!folder.owned) return {};  // never extract loose into the system's temporary folder
    m_dragFolders.push_back(folder);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    jobs::ExtractRun run(true);
    std::uint32_t rc = jobs::RunExtraction(nodes, folder.path.toStdString(), run);
    QApplication::restoreOverrideCursor();
    if (rc != 0) return {};
    QList<QUrl> urls;
    for (const VeltoISONodeObject* n : nodes)
        urls << QUrl::fromLocalFile(folder.path + QLatin1Char('/') + QString::fromStdString(jobs::SafeEntryName(n->name)));
    return urls;
}

bool TISOMakerForm::dropOnLocalFolder(const std::vector<VeltoISONodeObject*>& nodes, const QString& folder) {
    if (nodes.empty() || nodes.front()->document != m_doc.get() || folder.isEmpty()) return false;
    QTimer::singleShot(0, this, [this, nodes, folder] { runExtraction(nodes, folder, false, false); });
    return true;
}

}  // namespace orv::ui
