#pragma once

// The rows of a folder-tree model: each folder's subfolders sorted by name
// without regard to case, listed when first asked for and kept until the
// next reset, and each subfolder's row among its siblings.

#include <QString>
#include <algorithm>
#include <unordered_map>
#include <vector>

namespace orv::ui {

template <typename Dir>
class FolderRows {
public:
    // Every child of `dir` that is a folder, in any order.
    using Lister = void (*)(const Dir& dir, std::vector<Dir*>& out);

    explicit FolderRows(Lister list) : m_list(list) {}

    void clear() {
        m_subdirs.clear();
        m_rowOf.clear();
    }

    const std::vector<Dir*>& subdirs(const Dir* dir) const {
        auto it = m_subdirs.find(dir);
        if (it != m_subdirs.end()) return it->second;
        std::vector<Dir*> list;
        m_list(*dir, list);
        std::sort(list.begin(), list.end(), [](const Dir* a, const Dir* b) {
            return QString::fromStdString(a->name).compare(QString::fromStdString(b->name), Qt::CaseInsensitive) < 0;
        });
        for (int i = 0; i < static_cast<int>(list.size()); ++i) m_rowOf[list[i]] = i;
        return m_subdirs.emplace(dir, std::move(list)).first->second;
    }

    // The subfolders when they were listed already, else null.
    const std::vector<Dir*>* listed(const Dir* dir) const {
        auto it = m_subdirs.find(dir);
        return it == m_subdirs.end() ? nullptr : &it->second;
    }

    // The row of `dir` among its parent's subfolders (0 for the root); -1
    // when it is not one of them.
    int rowOf(const Dir* dir) const {
        if (!dir->parent) return 0;
        subdirs(dir->parent);
        auto it = m_rowOf.find(dir);
        return it == m_rowOf.end() ? -1 : it->second;
    }

private:
    Lister m_list;
    mutable std::unordered_map<const Dir*, std::vector<Dir*>> m_subdirs;
    mutable std::unordered_map<const Dir*, int> m_rowOf;
};

}  // namespace orv::ui
