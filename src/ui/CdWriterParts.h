#pragma once

// The controls that the windows burning a document onto a CD share ("Burn
// Audio CD", "Burn VCD/SVCD"): the writer, its speed with test writing and
// burn proof, the label that says what the writer holds, the status line,
// the gauge and the Erase, Burn and Close buttons.

#include <vector>

#include "drive/Cdc.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace orv::ui {

struct CdWriterControls {
    QComboBox* driveBox;
    QComboBox* speed;
    QCheckBox* test;
    QCheckBox* proof;
    QGridLayout* options;  // of the speed group: speed and its note in row 0, the check boxes in row 1
    QLabel* disc;
    QLabel* status;
    QProgressBar* bar;
    QPushButton* erase;
    QPushButton* burn;
    QPushButton* close;
    QTimer* eraseTimer;  // advances the gauge while an erase runs
};

// Builds the controls into `dialog`, laid out top to bottom at a fixed
// size, with one drive-list entry per writer (its index as the item data).
CdWriterControls BuildCdWriterControls(QDialog& dialog, const std::vector<drive::_CDC_CDROM_INFO>& writers);

}  // namespace orv::ui
