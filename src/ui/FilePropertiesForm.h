#pragma once

// The file properties dialog of the selected rows: what they are, how much
// they hold, their dates, and a three-state "Hide" box (grey: leave as is).
// It serves the data page and the disk-image page.

#include <QDialog>
#include <functional>
#include <optional>
#include <vector>

#include "diskimage/VeltoDIControl.h"
#include "isodoc/VeltoISOControl.h"

class QCheckBox;

namespace orv::ui {

using isodoc::VeltoISOControl;
using isodoc::VeltoISONodeObject;

class TFilePropertiesForm : public QDialog {
    Q_OBJECT
public:
    TFilePropertiesForm(VeltoISOControl& doc, std::vector<VeltoISONodeObject*> nodes, QWidget* parent = nullptr);
    TFilePropertiesForm(diskimage::VeltoDIControl& doc, std::vector<diskimage::VeltoDIObject*> nodes,
                        QWidget* parent = nullptr);

    // OK: a checked box hides, a cleared box shows every node; grey keeps.
    void accept() override;
    QCheckBox* hideBox() const { return m_hide; }

    // What the dialog shows of the selection.
    struct Summary {
        int count = 0;
        QString name, type, location, date;  // of a single item
        std::uint64_t bytes = 0, onDisk = 0, files = 0, folders = 0;
        bool anyDirectory = false;
        int hidden = 0;  // items hidden now
    };

private:
    void build(const Summary& s);

    std::function<void(std::optional<bool> hidden)> m_applyHidden;
    QCheckBox* m_hide = nullptr;
};

}  // namespace orv::ui
