#include "ui/CdWriterParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/UiText.h"

namespace orv::ui {

CdWriterControls BuildCdWriterControls(QDialog& dialog, const std::vector<drive::_CDC_CDROM_INFO>& writers) {
    CdWriterControls c {};
    auto* driveGroup = new QGroupBox(QStringLiteral("Destination CD-R/RW Driver"), &dialog);
    driveGroup->setObjectName(QStringLiteral("GroupBox1"));
    c.driveBox = new QComboBox(driveGroup);
    c.driveBox->setObjectName(QStringLiteral("DriverComboBox"));
    for (std::size_t i = 0; i < writers.size(); ++i)
        c.driveBox->addItem(ThemeIcon("drive-optical", QStyle::SP_DriveCDIcon),
                            QString::fromLatin1(writers[i].name.data()).trimmed(), static_cast<int>(i));
    auto* driveRow = new QHBoxLayout(driveGroup);
    driveRow->addWidget(new QLabel(QStringLiteral("Choose your CD-R/RW"), driveGroup));
    driveRow->addWidget(c.driveBox, 1);

    auto* speedGroup = new QGroupBox(QStringLiteral("CD-R/RW Write Speed"), &dialog);
    speedGroup->setObjectName(QStringLiteral("GroupBox3"));
    c.speed = new QComboBox(speedGroup);
    c.speed->setObjectName(QStringLiteral("SpeedComboBox"));
    c.test = new QCheckBox(QStringLiteral("Test writing"), speedGroup);
    c.test->setObjectName(QStringLiteral("TestWriteCheckBox"));
    c.proof = new QCheckBox(QStringLiteral("Burn Proof"), speedGroup);
    c.proof->setObjectName(QStringLiteral("ProofCheckBox"));
    c.options = new QGridLayout(speedGroup);
    c.options->addWidget(c.speed, 0, 0);
    c.options->addWidget(new QLabel(QStringLiteral("1x Speed  equal to  150KB"), speedGroup), 0, 1, 1, 2);
    c.options->addWidget(c.test, 1, 0);
    c.options->addWidget(c.proof, 1, 1);
    c.options->setColumnStretch(2, 1);

    c.disc = new QLabel(QStringLiteral("No CD-R/RW disc in"), &dialog);
    c.disc->setObjectName(QStringLiteral("discLabel"));
    c.disc->setAlignment(Qt::AlignCenter);
    QFont bold = c.disc->font();
    bold.setBold(true);
    c.disc->setFont(bold);
    c.disc->setStyleSheet(QStringLiteral("color: red"));
    c.status = new QLabel(&dialog);
    c.status->setObjectName(QStringLiteral("StatusLabel"));
    c.bar = new QProgressBar(&dialog);
    c.bar->setObjectName(QStringLiteral("ExtractProgressBar"));
    c.bar->setRange(0, 100);
    c.bar->setValue(0);

    c.erase = new QPushButton(ThemeIcon("edit-clear", QStyle::SP_DialogResetButton), QStringLiteral("Erase"), &dialog);
    c.erase->setObjectName(QStringLiteral("EraseBitBtn"));
    c.erase->setEnabled(false);
    c.burn = new QPushButton(ThemeIcon("media-optical-burn", QStyle::SP_DriveCDIcon), QStringLiteral("Burn it !"), &dialog);
    c.burn->setObjectName(QStringLiteral("BurnBitBtn"));
    c.burn->setEnabled(false);
    c.burn->setDefault(true);
    c.close = new QPushButton(QStringLiteral("&Close"), &dialog);
    c.close->setObjectName(QStringLiteral("CloseBitBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(c.erase);
    buttons->addStretch();
    buttons->addWidget(c.burn);
    buttons->addWidget(c.close);

    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(driveGroup);
    layout->addWidget(speedGroup);
    layout->addWidget(c.disc);
    layout->addWidget(c.status);
    layout->addWidget(c.bar);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    dialog.setMinimumWidth(440);
    c.eraseTimer = new QTimer(&dialog);
    c.eraseTimer->setObjectName(QStringLiteral("EraseTimer"));
    c.eraseTimer->setInterval(500);
    // The erase gives no progress: the gauge fills in 50 seconds whatever the drive does.
    QProgressBar* bar = c.bar;
    QObject::connect(c.eraseTimer, &QTimer::timeout, bar, [bar] {
        if (bar->value() < bar->maximum()) bar->setValue(bar->value() + 1);
    });
    return c;
}

}  // namespace orv::ui
