/*
 * Shows the program's start window. File > Open picks an image file, and a central label then
 * reports which container opened it, with its data origin, sector stride and logical size, or else
 * a not-an-image message. openImage only asks for the name; showImage does the opening and can
 * also be called directly with a path.
 */
#include "ui/StartWindow.h"

#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>

#include "containers/ImageFactory.h"
#include "isodoc/ResultCodes.h"
#include "orvanta/Version.h"

StartWindow::StartWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("StartWindow");
    setWindowTitle(QStringLiteral("Orvanta"));
    m_info = new QLabel(tr("No image is open. Use File > Open to choose a CD or DVD image."), this);
    m_info->setObjectName("InfoLabel");
    m_info->setAlignment(Qt::AlignCenter);
    // Mouse selection lets the user copy the path and details.
    m_info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_info->setMargin(24);
    setCentralWidget(m_info);

    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* open = file->addAction(tr("&Open..."), this, &StartWindow::openImage);
    open->setShortcut(QKeySequence::Open);
    file->addSeparator();
    QAction* quit = file->addAction(tr("E&xit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);
    statusBar()->showMessage(QStringLiteral("Orvanta %1").arg(QString::fromUtf8(orv::kVersion)));
    resize(640, 360);
}

void StartWindow::openImage() {
    QString name = QFileDialog::getOpenFileName(
        this, tr("Open"), QString(),
        tr("Image files (*.iso *.bin *.img *.nrg *.cif *.ccd *.mdf *.cue);;All files (*)"));
    if (!name.isEmpty()) showImage(name);
}

void StartWindow::showImage(const QString& fileName) {
    const std::string path = fileName.toStdString();
    // A null container or a failed open both count as failure and lead to the generic attempt
    // below.
    auto file = orv::containers::CreateImageFile(path, false);
    bool ok = file && file->Open(path, "rb");
    if (!ok) {
        // A misleading extension: try the generic container, as opening does.
        file = orv::containers::CreateImageFile(path, true);
        ok = file->Open(path, "rb");
    }
    if (!ok) {
        m_info->setText(tr("Image: %1\n\n%2").arg(fileName,
            QString::fromStdString(orv::ErrorText(orv::Result::NotImage))));
        return;
    }
    // size is cast to qulonglong so that QString::arg takes it as a 64-bit number.
    m_info->setText(tr("Image: %1\n\nContainer: %2\nData origin: %3\nSector stride: %4\nLogical size: %5 bytes")
                        .arg(fileName, QString::fromLatin1(file->ClassName()))
                        .arg(file->DataOrigin())
                        .arg(file->SectorStride())
                        .arg(static_cast<qulonglong>(file->size)));
    // The title names the file only after a successful open; a failure leaves the previous title.
    setWindowTitle(QStringLiteral("Orvanta - %1").arg(fileName));
}
