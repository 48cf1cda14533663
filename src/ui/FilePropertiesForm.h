#pragma once

// The file properties dialog of the selected rows: what they are, how much
// they hold, their dates, and a three-state "Hide" box (grey: leave as is).

#include <QDialog>
#include <vector>

#include "isodoc/VeltoISOControl.h"

class QCheckBox;

namespace orv::ui {

using isodoc::VeltoISOControl;
using isodoc::VeltoISONodeObject;

class TFilePropertiesForm : public QDialog {
    Q_OBJECT
public:
    TFilePropertiesForm(VeltoISOControl& doc, std::vector<VeltoISONodeObject*> nodes, QWidget* parent = nullptr);

    // OK: a checked box hides, a cleared box shows every node; grey keeps.
    void accept() override;
    QCheckBox* hideBox() const { return m_hide; }

private:
    VeltoISOControl& m_doc;
    std::vector<VeltoISONodeObject*> m_nodes;
    QCheckBox* m_hide;
};

}  // namespace orv::ui
