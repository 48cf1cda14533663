/*
 * Dialogs for building a multi-boot menu and putting it on a disc image. TISOMultiBootForm edits a
 * whole menu held in m_menu: its item list, info and help texts and wait timeout. It loads and
 * saves menu files and applies the menu to the opened document. Each item is edited in
 * TISOBootWizardForm, a page-by-page dialog that works on its own copy of the item; there
 * HotKeyEdit captures the item's key and ImageNodeChooser picks a file from the current image. The
 * other tabs reach m_menu only through takeWindowValues, which saving and applying call first. The
 * main window opens the editor through makeMultiBootImage and reloads its views after an apply.
 */
#include "ui/MultiBootForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "isodoc/VeltoISOControl.h"
#include "isodoc/VeltoISONode.h"
#include "ui/AppSettings.h"
#include "ui/BootOptionForm.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"

namespace orv::ui {
namespace {

using writer::_VELTO_BOOT_ITEM;
using writer::VeltoMultiBootImage;

// Each filter is written as alternating description|pattern pairs and goes through DialogFilter
// before it reaches QFileDialog.
const char* const kOpenFilter = "Multi-Boot image(*.mbi)|*.mbi|All files(*.*)|*.*";
const char* const kSaveFilter = "Multi-Boot Image File(*.mbi)|*.mbi|All Files(*.*)|*.*";
const char* const kBootImageFilter = "Boot Image File(*.*)|*.*";

// Strings passed to and from the writer and document types use the local 8-bit encoding; fromStd
// passes the explicit size, so embedded zero bytes are kept.
QString fromStd(const std::string& s) { return QString::fromLocal8Bit(s.data(), qsizetype(s.size())); }
std::string toStd(const QString& s) { return s.toLocal8Bit().toStdString(); }

// "Fixedsys" where it exists; any fixed-pitch font elsewhere.
QFont fixedFont() {
    QFont font(QStringLiteral("Fixedsys"));
    if (!QFontDatabase::hasFamily(font.family())) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

// A plain-text editor for the info, help and preview texts, with wrapping off so each stored line
// stays on one line.
QPlainTextEdit* memo(QWidget* parent, const char* name) {
    auto* m = new QPlainTextEdit(parent);
    m->setObjectName(QString::fromLatin1(name));
    m->setLineWrapMode(QPlainTextEdit::NoWrap);
    m->setFont(fixedFont());
    return m;
}

// Empty text gives no lines at all rather than one empty line. Otherwise each '\n' splits, so "a",
// newline, "b", newline gives three lines: "a", "b" and an empty one.
std::vector<std::string> memoLines(const QPlainTextEdit* m) {
    std::vector<std::string> lines;
    if (m->toPlainText().isEmpty()) return lines;
    for (const QString& l : m->toPlainText().split(QLatin1Char('\n'))) lines.push_back(toStd(l));
    return lines;
}

// The inverse of memoLines, except that a list holding one empty string comes back as no lines.
void setMemoLines(QPlainTextEdit* m, const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& l : lines) list << fromStd(l);
    m->setPlainText(list.join(QLatin1Char('\n')));
}

QPushButton* button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

QToolButton* browseButton(QWidget* parent, const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(ThemeIcon("document-open", QStyle::SP_DirOpenIcon));
    return b;
}

// An explanation label that wraps its text and is indented on the left, with a small gap below it.
QLabel* note(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setContentsMargins(22, 0, 0, 6);
    return l;
}

// A page heading in bold at 1.15 times the label's normal point size.
QLabel* pageTitle(QWidget* parent, const QString& text) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.15);
    l->setFont(f);
    return l;
}

// Shows the wait cursor for the lifetime of the object, so every return path, early error returns
// included, restores the cursor.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Browses the current image's tree for the wizard: returns a file node.
class ImageNodeChooser : public QDialog {
public:
    // Only the root's children are filled when the dialog opens; the root row is labelled with a
    // backslash and shown expanded.
    ImageNodeChooser(isodoc::VeltoISONodeTree& root, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("ImageNodeChooser"));
        setWindowTitle(QStringLiteral("Choose boot image file"));
        m_tree = new QTreeWidget(this);
        m_tree->setObjectName(QStringLiteral("ImageNodeTree"));
        m_tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
        m_tree->header()->resizeSection(0, 260);
        auto* top = new QTreeWidgetItem(m_tree, {QStringLiteral("\\")});
        fill(top, root);
        top->setExpanded(true);
        connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
            // A row that still holds just the placeholder child, which carries no node pointer, is
            // filled on its first expansion. The placeholder is deleted first so it doesn't remain
            // as a blank row.
            if (item->childCount() == 1 && !item->child(0)->data(0, Qt::UserRole).value<void*>()) {
                delete item->takeChild(0);
                fill(item, *static_cast<isodoc::VeltoISONodeTree*>(item->data(0, Qt::UserRole).value<void*>()));
            }
        });
        auto* ok = button(this, "OkBtn", QStringLiteral("OK"));
        auto* cancel = button(this, "CancelBtn", QStringLiteral("Cancel"));
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        // Double-clicking a file accepts the dialog; on a folder it does nothing here beyond the
        // tree's own expand or collapse.
        connect(m_tree, &QTreeWidget::itemDoubleClicked, this, [this] {
            if (chosen()) accept();
        });
        // OK is enabled only while the current row is a file.
        connect(m_tree, &QTreeWidget::currentItemChanged, this, [this, ok] { ok->setEnabled(chosen() != nullptr); });
        ok->setEnabled(false);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(ok);
        buttons->addWidget(cancel);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_tree);
        layout->addLayout(buttons);
        resize(440, 360);
    }
    // Only file rows carry the column-1 marker, so folders, the root row and placeholders give
    // null; column 0 holds the node pointer set by fill.
    isodoc::VeltoISONodeFile* chosen() const {
        QTreeWidgetItem* item = m_tree->currentItem();
        if (!item || !item->data(1, Qt::UserRole).toBool()) return nullptr;
        return static_cast<isodoc::VeltoISONodeFile*>(item->data(0, Qt::UserRole).value<void*>());
    }

private:
    // Directories get their rows when they are opened.
    void fill(QTreeWidgetItem* parent, isodoc::VeltoISONodeTree& dir) {
        // The parent row stores the directory pointer that the expansion handler reads back.
        parent->setData(0, Qt::UserRole, QVariant::fromValue<void*>(&dir));
        for (const auto& child : dir.Children()) {
            auto* row = new QTreeWidgetItem(parent, {fromStd(child->name)});
            row->setData(0, Qt::UserRole, QVariant::fromValue<void*>(child.get()));
            if (child->IsDirectory()) {
                row->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
                new QTreeWidgetItem(row);  // placeholder until opened
            } else {
                row->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
                row->setText(1, GroupThousands(child->size));
                // Only file rows get this marker; chosen relies on it.
                row->setData(1, Qt::UserRole, true);
            }
        }
    }
    QTreeWidget* m_tree;
};

}  // namespace

// ---------------------------------------------------------------------------
// Hot key

HotKeyEdit::HotKeyEdit(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setPlaceholderText(QStringLiteral("None"));
}

// Letters, digits and F1 to F12 map onto consecutive code ranges: Qt::Key_C gives 0x41 + 2 = 0x43
// and Qt::Key_F3 gives 0x72. A few other keys come from the table, and any other key gives 0.
std::uint16_t HotKeyEdit::VirtualKeyOf(int k) {
    if (k >= Qt::Key_A && k <= Qt::Key_Z) return std::uint16_t(0x41 + (k - Qt::Key_A));
    if (k >= Qt::Key_0 && k <= Qt::Key_9) return std::uint16_t(0x30 + (k - Qt::Key_0));
    if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return std::uint16_t(0x70 + (k - Qt::Key_F1));
    static const std::pair<int, std::uint16_t> kTable[] = {
        {Qt::Key_Escape, 0x1B}, {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},    {Qt::Key_Return, 0x0D},
        {Qt::Key_Enter, 0x0D},  {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21}, {Qt::Key_PageDown, 0x22},
        {Qt::Key_End, 0x23},    {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},   {Qt::Key_Up, 0x26},
        {Qt::Key_Right, 0x27},  {Qt::Key_Down, 0x28},      {Qt::Key_Insert, 0x2D}, {Qt::Key_Delete, 0x2E},
    };
    for (const auto& [qt, vk] : kTable)
        if (qt == k) return vk;
    return 0;
}

// Zero empties the field so the "None" placeholder shows. A key the menu writer can name shows
// that name in capitals, and any other code shows as four lowercase hex digits, e.g. 0x00ab.
void HotKeyEdit::setHotKey(std::uint16_t key) {
    m_key = key;
    std::string tag;
    if (!key) setText(QString());
    else if (VeltoMultiBootImage::KeyName(key, tag)) setText(fromStd(tag).toUpper());
    else setText(QStringLiteral("0x%1").arg(key, 4, 16, QLatin1Char('0')));
}

// A key press replaces the value instead of typing text: a plain key stores its code, and a key
// with no mapping stores 0 and empties the field.
void HotKeyEdit::keyPressEvent(QKeyEvent* event) {
    const int k = event->key();
    // Modifier keys alone are not keys of the menu; the control takes none.
    if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta) return;
    // A key pressed together with any modifier is ignored as well.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::ShiftModifier)) return;
    // Tab and Backtab still go to QLineEdit so focus can leave the field.
    if (k == Qt::Key_Tab || k == Qt::Key_Backtab) return QLineEdit::keyPressEvent(event);
    setHotKey(VirtualKeyOf(k));
    event->accept();
}

// ---------------------------------------------------------------------------
// Preview

TISOMenuPreviewForm::TISOMenuPreviewForm(const QString& text, QWidget* parent) : QDialog(parent) {
    // Shows the given menu text read-only, white on black.
    setObjectName(QStringLiteral("ISOMBPreviewForm"));
    setWindowTitle(QStringLiteral("Preview"));
    m_memo = memo(this, "PreviewMemo");
    m_memo->setReadOnly(true);
    QPalette p = m_memo->palette();
    p.setColor(QPalette::Base, Qt::black);
    p.setColor(QPalette::Text, Qt::white);
    m_memo->setPalette(p);
    m_memo->setPlainText(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_memo);
    // Room for the 80-column screen.
    const QFontMetrics fm(m_memo->font());
    resize(fm.horizontalAdvance(QString(82, QLatin1Char('M'))) + 30, fm.lineSpacing() * 26 + 20);
}

QString TISOMenuPreviewForm::text() const { return m_memo->toPlainText(); }

// Overlays the disc icon, at 16, 24 and 32 pixels, with a white box in the lower right that is 55%
// wide and 50% high and crossed by three lines at its quarter heights. At 16 px the box is 8.8 by
// 8 from (6.7, 7.5); the line pen is 1 px wide at 16 and 24 px and 2 px at 32.
QIcon MultiBootIcon() {
    QIcon icon;
    for (int size : {16, 24, 32}) {
        QPixmap pixmap = ThemeIcon("media-optical", QStyle::SP_DriveCDIcon).pixmap(size, size);
        QPainter painter(&pixmap);
        const qreal w = size * 0.55, h = size * 0.5;
        const QRectF box(size - w - 0.5, size - h - 0.5, w, h);
        painter.setPen(QPen(QColor(40, 40, 40), 1));
        painter.setBrush(QColor(255, 255, 255));
        painter.drawRect(box);
        painter.setPen(QPen(QColor(30, 90, 200), std::max(1.0, size / 16.0)));
        for (int i = 1; i <= 3; ++i) {
            const qreal y = box.top() + box.height() * i / 4.0;
            painter.drawLine(QPointF(box.left() + w * 0.2, y), QPointF(box.right() - w * 0.2, y));
        }
        // The painter must finish before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// ---------------------------------------------------------------------------
// Applying a file from the Bootable Option window

std::uint32_t ApplyMultiBootFile(isodoc::VeltoISOControl& doc, const QString& file, const QString& tempFolder,
                                 const std::function<void(const QString&)>& showError) {
    // Applies a saved menu file to doc with the wait cursor shown and returns ApplyMenuFile's
    // result code; the writer's error texts are converted and passed to showError.
    WaitCursor wait;
    writer::MultiBootApplyContext ctx;
    ctx.tempFolder = toStd(tempFolder);
    // Captures showError by reference; ctx lives only for this call, so the reference does not
    // outlive it.
    ctx.showError = [&](const std::string& text) { showError(fromStd(text)); };
    return writer::ApplyMenuFile(doc, toStd(file), ctx);
}


// ---------------------------------------------------------------------------
// Bootable Wizard

TISOBootWizardForm::TISOBootWizardForm(const _VELTO_BOOT_ITEM& item, isodoc::VeltoISOControl* doc,
                                       const QString& tempFolder, QWidget* parent)
    : QDialog(parent), m_item(item), m_doc(doc), m_tempFolder(tempFolder) {
    // The wizard edits m_item, a copy of the given item. The caller reads the result back through
    // item() after acceptance, so Cancel leaves the original unchanged.
    setObjectName(QStringLiteral("ISOBootWizardForm"));
    DeclareTexts(this, {{"emptyDescriptionText", "The description can not be empty!"},
                        {"badHotKeyText", "The hot key is not valid, Please choose other hot key!"}});
    setWindowTitle(QStringLiteral("Bootable Wizard "));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    showError = [this](const QString& text) { ShowErrorBox(this, text); };
    // Asks where to store the boot image read from the floppy, adding .bif when no suffix is
    // typed; an empty string means the dialog was cancelled.
    askFloppyImageName = [this] {
        QFileDialog dialog(this, QStringLiteral("Save Boot Image"), QString(),
                           DialogFilter(QStringLiteral("Boot Image File(*.bif)|*.bif|All Files(*.*)|*.*")));
        dialog.setObjectName(QStringLiteral("BootSaveDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("bif"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().first();
    };
    readFloppy = [this](const QString& file, bool& cancelled) {
        QSettings settings;
        // The floppy device comes from the stored settings; the transfer sets cancelled when it
        // was stopped.
        return RunFloppyTransfer(this, true, Msg(20, "Make boot image file from disk ..."),
                                 LoadFloppyDevice(settings), file, cancelled);
    };

    // The pages have no tabs: Back and Next move between them.
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("WizardPages"));
    // goTo and nextClicked pass the page constants straight to the stack as indices, so these
    // calls must add the pages in the constants' order.
    buildTypePage();
    buildSourcePage();
    buildDescriptionPage();
    buildDrivePage();

    m_back = button(this, "BackBtn", QStringLiteral("< Back"));
    m_next = button(this, "NextBtn", QStringLiteral("Next >"));
    m_finish = button(this, "FinishBtn", QStringLiteral("Finish"));
    auto* cancel = button(this, "CancelBtn", QStringLiteral("Cancel"));
    m_next->setDefault(true);
    connect(m_back, &QPushButton::clicked, this, &TISOBootWizardForm::backClicked);
    connect(m_next, &QPushButton::clicked, this, &TISOBootWizardForm::nextClicked);
    connect(m_finish, &QPushButton::clicked, this, &TISOBootWizardForm::finishClicked);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addWidget(m_finish);
    buttons->addSpacing(8);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_pages, 1);
    layout->addWidget(line);
    layout->addLayout(buttons);
    setMinimumSize(500, 340);

    // The radio buttons and fields are set from the item before the first page shows;
    // goTo(TypePage) then starts the Back history with that page.
    fillFromItem();
    goTo(TypePage);
}

void TISOBootWizardForm::buildTypePage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("TypeSheet"));
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(pageTitle(page, QStringLiteral("Choose Boot Type")));
    // Adds one boot type: a radio button with its explanation below it. Each toggle refreshes the
    // button states.
    auto add = [&](const char* name, const char* text, const char* explain) {
        auto* b = new QRadioButton(QString::fromLatin1(text), page);
        b->setObjectName(QString::fromLatin1(name));
        layout->addWidget(b);
        layout->addWidget(note(page, QString::fromLatin1(explain)));
        connect(b, &QRadioButton::toggled, this, &TISOBootWizardForm::updateControls);
        return b;
    };
    m_bootImage = add("BBRadioBtn", "Boot from bootable image file",
                      "The item boots a floppy, hard-disk or no-emulation image stored on the disc.");
    m_bootFloppy = add("BFRadioBtn", "Boot from floppy driver", "The item boots the diskette in drive A:.");
    m_bootHard = add("BHRadioBtn", "Boot from hard disk", "The item boots one of the computer's drives.");
    m_reboot = add("RebootRadioBtn", "Reboot", "The item restarts the computer.");
    layout->addStretch();
    m_pages->addWidget(page);
}

void TISOBootWizardForm::buildSourcePage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("SourceSheet"));
    auto* grid = new QGridLayout(page);
    // Column 0 is a narrow indent, so each edit sits in column 1 under its radio button's text,
    // with its browse button in column 2.
    grid->setColumnMinimumWidth(0, 18);
    grid->setColumnStretch(1, 1);
    grid->addWidget(pageTitle(page, QStringLiteral("Boot from bootable image file")), 0, 0, 1, 3);
    int row = 1;
    auto choice = [&](const char* name, const char* text) {
        auto* b = new QRadioButton(QString::fromLatin1(text), page);
        b->setObjectName(QString::fromLatin1(name));
        grid->addWidget(b, row++, 0, 1, 3);
        connect(b, &QRadioButton::toggled, this, &TISOBootWizardForm::updateControls);
        return b;
    };
    // Puts an edit and its browse button on the next free row and caps the edit at the item text
    // limit.
    auto edit = [&](const char* name, const char* browse, QLineEdit*& e, QToolButton*& b) {
        e = new QLineEdit(page);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(int(writer::kMaxItemText));
        b = browseButton(page, browse);
        grid->addWidget(e, row, 1);
        grid->addWidget(b, row++, 2);
    };
    m_noChange = choice("NoChangeRadioBtn", "Don't change");
    m_fromFile = choice("FromFileRadioBtn", "From the current opened image file.");
    edit("ImageFileEdit", "ImageFileBrwBtn", m_imageFileEdit, m_imageFileBrowse);
    m_fromComp = choice("FromCompRadioBtn", "From Local Computer");
    edit("FromCompEdit", "FromCompBrwBtn", m_fromCompEdit, m_fromCompBrowse);
    m_fromImage = choice("FromImageRadioBtn", "Exported from bootable CD/DVD image file");
    edit("FromImageEdit", "FromImageBrwBtn", m_fromImageEdit, m_fromImageBrowse);
    m_fromFloppy = choice("FromFloppyRadioBtn", "From bootable floppy driver.");
    grid->setRowStretch(row, 1);
    // The path of a node in the image is taken only from the browse window.
    m_imageFileEdit->setReadOnly(true);
    connect(m_imageFileBrowse, &QToolButton::clicked, this, &TISOBootWizardForm::browseCurrentImage);
    // Local files are picked with an existing-file dialog; the edit gets the chosen path.
    connect(m_fromCompBrowse, &QToolButton::clicked, this,
            [this] { browseLocal(m_fromCompEdit, QString::fromLatin1(kBootImageFilter)); });
    connect(m_fromImageBrowse, &QToolButton::clicked, this, [this] {
        browseLocal(m_fromImageEdit,
                    QStringLiteral("CD/DVD image files(*.iso;*.bin;*.img;*.nrg;*.mdf;*.cue)|*.iso;*.bin;*.img;*.nrg;*.mdf;*.cue|"
                                   "All Files(*.*)|*.*"));
    });
    m_pages->addWidget(page);
}

void TISOBootWizardForm::buildDescriptionPage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("DescSheet"));
    auto* grid = new QGridLayout(page);
    grid->addWidget(pageTitle(page, QStringLiteral("Description")), 0, 0, 1, 2);
    auto* explain = new QLabel(QStringLiteral("The description is the line of this item in the boot menu; "
                                              "the hot key chooses it there."),
                               page);
    explain->setWordWrap(true);
    grid->addWidget(explain, 1, 0, 1, 2);
    m_description = new QLineEdit(page);
    m_description->setObjectName(QStringLiteral("BootDescEdit"));
    // The description is capped at the same limit that finishClicked enforces on the stored text.
    m_description->setMaxLength(int(writer::kMaxItemText));
    m_hotKey = new HotKeyEdit(page);
    m_hotKey->setObjectName(QStringLiteral("BootHotKey"));
    m_hotKey->setMaximumWidth(140);
    grid->addWidget(new QLabel(QStringLiteral("Description:"), page), 2, 0);
    grid->addWidget(m_description, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Hot Key: "), page), 3, 0);
    grid->addWidget(m_hotKey, 3, 1, Qt::AlignLeft);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(1, 1);
    connect(m_description, &QLineEdit::textChanged, this, &TISOBootWizardForm::updateControls);
    m_pages->addWidget(page);
}

void TISOBootWizardForm::buildDrivePage() {
    auto* page = new QWidget(m_pages);
    page->setObjectName(QStringLiteral("DriveSheet"));
    auto* grid = new QGridLayout(page);
    grid->addWidget(pageTitle(page, QStringLiteral("Boot from hard disk")), 0, 0, 1, 2);
    m_driveList = new QComboBox(page);
    m_driveList->setObjectName(QStringLiteral("BootFromComboBox"));
    m_driveList->addItems({QStringLiteral("A: floppy driver"), QStringLiteral("B: floppy driver"),
                           QStringLiteral("1st hard disk"), QStringLiteral("2nd hard disk"),
                           QStringLiteral("3rd hard disk"), QStringLiteral("4th hard disk")});
    // Defaults to the first hard disk when the item names no drive.
    m_driveList->setCurrentIndex(2);
    grid->addWidget(new QLabel(QStringLiteral("Boot from: "), page), 1, 0);
    grid->addWidget(m_driveList, 1, 1, Qt::AlignLeft);
    grid->setRowStretch(2, 1);
    grid->setColumnStretch(1, 1);
    m_pages->addWidget(page);
}

void TISOBootWizardForm::fillFromItem() {
    // "Don't change" is offered only for an item that already has stored image data (dataIndex >=
    // 0), and it is then preselected.
    m_noChange->setEnabled(false);
    switch (m_item.bootKind) {
    case writer::kBootImageFile:
        m_bootImage->setChecked(true);
        if (m_item.dataIndex >= 0) {
            m_noChange->setEnabled(true);
            m_noChange->setChecked(true);
        } else if (m_item.fromLocalFile == 1) {
            m_fromComp->setChecked(true);
            m_fromCompEdit->setText(fromStd(m_item.imagePath));
        } else {
            m_fromFile->setChecked(true);
            m_imageFileEdit->setText(fromStd(m_item.imagePath));
        }
        break;
    case writer::kBootDrive:
        // Drive 0 selects the floppy radio. Drives 1 and 0x80 to 0x83 select the hard disk radio
        // with a list index, which is drive - 0x7E for the hard disks, so 0x81 gives index 3, the
        // 2nd hard disk. Any other drive keeps index 2.
        if (m_item.drive == 0) {
            m_bootFloppy->setChecked(true);
        } else {
            m_bootHard->setChecked(true);
            if (m_item.drive == 1) m_driveList->setCurrentIndex(1);
            else if (m_item.drive >= 0x80 && m_item.drive <= 0x83) m_driveList->setCurrentIndex(m_item.drive - 0x7E);
        }
        break;
    case writer::kBootReboot:
        m_reboot->setChecked(true);
        break;
    // An unknown kind checks no type, so Next asks for one.
    default:
        break;
    }
    m_description->setText(fromStd(m_item.description));
    m_hotKey->setHotKey(m_item.hotKey);
}

int TISOBootWizardForm::currentPage() const { return m_pages->currentIndex(); }

// Each forward move is pushed onto m_visited, so Back retraces the path actually taken: after
// Type, Drive, Description it returns to Drive rather than Source.
void TISOBootWizardForm::goTo(int page) {
    m_pages->setCurrentIndex(page);
    m_visited.push_back(page);
    if (page == DescriptionPage) m_description->setFocus();
    updateControls();
}

void TISOBootWizardForm::updateControls() {
    const int page = m_pages->currentIndex();
    m_back->setEnabled(m_visited.size() > 1);
    // Next works everywhere except the description page, where only Finish can complete the item,
    // and Finish needs a non-empty description.
    m_next->setEnabled(page != DescriptionPage);
    m_finish->setEnabled(page == DescriptionPage && !m_description->text().isEmpty());
    m_next->setDefault(page != DescriptionPage);
    m_finish->setDefault(page == DescriptionPage);
    const bool hasDoc = m_doc && m_doc->root;
    // The current-image choice stays enabled when it is already checked, even without a document,
    // so an existing item still shows its source; browsing still needs a document.
    m_fromFile->setEnabled(hasDoc || m_fromFile->isChecked());
    m_imageFileEdit->setEnabled(m_fromFile->isChecked());
    m_imageFileBrowse->setEnabled(m_fromFile->isChecked() && hasDoc);
    m_fromCompEdit->setEnabled(m_fromComp->isChecked());
    m_fromCompBrowse->setEnabled(m_fromComp->isChecked());
    m_fromImageEdit->setEnabled(m_fromImage->isChecked());
    m_fromImageBrowse->setEnabled(m_fromImage->isChecked());
}

void TISOBootWizardForm::backClicked() {
    // Back cannot leave the first page of the history.
    if (m_visited.size() < 2) return;
    m_visited.pop_back();
    m_pages->setCurrentIndex(m_visited.back());
    updateControls();
}

void TISOBootWizardForm::nextClicked() {
    // Each page stores what it decided into m_item before moving on, and a failed check leaves the
    // wizard on the current page.
    switch (m_pages->currentIndex()) {
    case TypePage:
        if (m_bootImage->isChecked()) {
            m_item.bootKind = writer::kBootImageFile;
            return goTo(SourcePage);
        }
        if (m_bootFloppy->isChecked()) {
            m_item.bootKind = writer::kBootDrive;
            m_item.drive = 0;
            return goTo(DescriptionPage);
        }
        if (m_bootHard->isChecked()) {
            m_item.bootKind = writer::kBootDrive;
            return goTo(DrivePage);
        }
        if (m_reboot->isChecked()) {
            m_item.bootKind = writer::kBootReboot;
            return goTo(DescriptionPage);
        }
        // With no type chosen the error is shown and the page stays.
        return showError(Msg(83, "You should choose one of boot-type at least"));
    case SourcePage:
        if (takeSource()) goTo(DescriptionPage);
        return;
    case DrivePage: {
        // Maps list index to drive code: 0 and 1 for the floppies, 0x80 to 0x83 for the hard
        // disks, so index 3 stores 0x81. currentIndex is -1 when nothing is selected, hence the
        // clamp.
        static const std::uint8_t kDrives[] = {0, 1, 0x80, 0x81, 0x82, 0x83};
        m_item.bootKind = writer::kBootDrive;
        m_item.drive = kDrives[std::clamp(m_driveList->currentIndex(), 0, 5)];
        return goTo(DescriptionPage);
    }
    default:
        return;
    }
}

// Returns false, after showing an error, to keep the wizard on the source page. Each new source
// sets dataIndex to -1 so the item stops referring to stored data; the current-image source keeps
// the sourceNode set by chooseImageNode, while the other sources clear it.
bool TISOBootWizardForm::takeSource() {
    const QString chooseImage = Msg(84, "Please choose bootable image file!");
    if (m_noChange->isChecked()) return true;
    if (m_fromFile->isChecked()) {
        // The comma expression shows the error and then yields false.
        if (m_imageFileEdit->text().isEmpty()) return showError(chooseImage), false;
        m_item.dataIndex = -1;
        m_item.fromLocalFile = 0;
        m_item.imagePath = toStd(m_imageFileEdit->text());
    } else if (m_fromComp->isChecked()) {
        if (m_fromCompEdit->text().isEmpty()) return showError(chooseImage), false;
        m_item.dataIndex = -1;
        m_item.fromLocalFile = 1;
        m_item.sourceNode = nullptr;
        m_item.imagePath = toStd(m_fromCompEdit->text());
    } else if (m_fromImage->isChecked()) {
        if (m_fromImageEdit->text().isEmpty()) return showError(chooseImage), false;
        if (!takeFromCdImage(m_fromImageEdit->text())) return false;
    } else if (m_fromFloppy->isChecked()) {
        if (!takeFromFloppy()) return false;
    } else {
        return showError(chooseImage), false;
    }
    // A new source replaces the image stored in the menu file.
    m_noChange->setEnabled(false);
    return true;
}

bool TISOBootWizardForm::takeFromCdImage(const QString& image) {
    // Opens the chosen disc image as a second, separate document, checks that it is bootable and
    // writes its boot image into the temporary folder.
    isodoc::VeltoISOControl second;
    {
        // The wait cursor covers only the open.
        WaitCursor wait;
        if (std::uint32_t rc = second.Open(toStd(image), false)) return showError(ResultText(rc)), false;
    }
    if (!second.IsBootable()) return showError(Msg(85, "The CD/DVD Image file isn't bootable!")), false;
    // "<image name without its last extension>.bif" in the temporary folder.
    QString name = image.mid(image.lastIndexOf(QLatin1Char('\\')) + 1);
    name = QFileInfo(name).fileName();
    if (const qsizetype dot = name.lastIndexOf(QLatin1Char('.')); dot >= 0) name.truncate(dot);
    const QString target = QDir(m_tempFolder).filePath(name + QStringLiteral(".bif"));
    if (std::uint32_t rc = second.SaveBootImage(toStd(target))) return showError(ResultText(rc)), false;
    // From here on the extracted file counts as a local file.
    m_item.dataIndex = -1;
    m_item.fromLocalFile = 1;
    m_item.sourceNode = nullptr;
    m_item.imagePath = toStd(target);
    return true;
}

bool TISOBootWizardForm::takeFromFloppy() {
    // An empty name means the save dialog was cancelled, which ends quietly.
    const QString file = askFloppyImageName();
    if (file.isEmpty()) return false;
    bool cancelled = false;
    const std::uint32_t rc = readFloppy(file, cancelled);
    // A transfer the user cancelled returns without an error box.
    if (cancelled) return false;
    if (rc) return showError(ResultText(rc)), false;
    m_item.dataIndex = -1;
    m_item.fromLocalFile = 1;
    m_item.sourceNode = nullptr;
    m_item.imagePath = toStd(file);
    return true;
}

void TISOBootWizardForm::chooseImageNode(isodoc::VeltoISONodeFile* node) {
    // A null choice leaves the previous node and path as they were.
    if (!node) return;
    m_item.sourceNode = node;
    m_imageFileEdit->setText(fromStd(isodoc::GetNodePath(node, false)));
}

void TISOBootWizardForm::browseCurrentImage() {
    if (!m_doc || !m_doc->root) return;
    ImageNodeChooser chooser(*m_doc->root, this);
    if (chooser.exec() == QDialog::Accepted) chooseImageNode(chooser.chosen());
}

void TISOBootWizardForm::browseLocal(QLineEdit* edit, const QString& filter) {
    // The dialog reuses the wizard's title and accepts only an existing file.
    QFileDialog dialog(this, windowTitle(), QString(), DialogFilter(filter));
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        edit->setText(dialog.selectedFiles().first());
}

void TISOBootWizardForm::finishClicked() {
    if (m_description->text().isEmpty()) return showError(OwnText(this, "emptyDescriptionText"));
    std::string tag;
    // The hot key must be one the menu writer can name; otherwise the wizard stays open.
    if (!VeltoMultiBootImage::KeyName(m_hotKey->hotKey(), tag))
        return showError(OwnText(this, "badHotKeyText"));
    m_item.description = toStd(m_description->text());
    // setMaxLength counts characters, while the stored text is in the local 8-bit encoding and can
    // take more bytes, so the byte string is cut to kMaxItemText again.
    if (m_item.description.size() > writer::kMaxItemText) m_item.description.resize(writer::kMaxItemText);
    m_item.hotKey = m_hotKey->hotKey();
    // sourceNode is kept only for an image file taken from the current image; every other item
    // drops the pointer.
    if (!(m_item.bootKind == writer::kBootImageFile && m_item.dataIndex == -1 && m_item.fromLocalFile == 0))
        m_item.sourceNode = nullptr;
    accept();
}

// ---------------------------------------------------------------------------
// Multi-Boot Image Editor

TISOMultiBootForm::TISOMultiBootForm(isodoc::VeltoISOControl* doc, const QString& tempFolder, QWidget* parent)
    : QDialog(parent), m_doc(doc), m_tempFolder(tempFolder) {
    // Sets up the editor on the given document and temporary folder; the dialogs it opens are held
    // in replaceable callable members, as in the main window.
    setObjectName(QStringLiteral("ISOMultiBootForm"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    showError = [this](const QString& text) { ShowErrorBox(this, text); };
    // Hands the wizard a copy and writes the edited item back only when the wizard is accepted.
    runWizard = [this](_VELTO_BOOT_ITEM& item) {
        TISOBootWizardForm wizard(item, m_doc, m_tempFolder, this);
        if (wizard.exec() != QDialog::Accepted) return false;
        item = wizard.item();
        return true;
    };
    askOpenName = [this] {
        QFileDialog dialog(this, QStringLiteral("Open"), QString(), DialogFilter(QString::fromLatin1(kOpenFilter)));
        dialog.setObjectName(QStringLiteral("OpenDialog"));
        dialog.setFileMode(QFileDialog::ExistingFile);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().first();
    };
    askSaveName = [this] {
        QFileDialog dialog(this, QStringLiteral("Save As"), QString(), DialogFilter(QString::fromLatin1(kSaveFilter)));
        dialog.setObjectName(QStringLiteral("SaveDialog"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("mbi"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().first();
    };
    showPreview = [this](const QString& text) { TISOMenuPreviewForm(text, this).exec(); };

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("PageControl1"));

    auto* itemsTab = new QWidget(tabs);
    itemsTab->setObjectName(QStringLiteral("BootItemsSheet"));
    m_list = new QTreeWidget(itemsTab);
    m_list->setObjectName(QStringLiteral("BootListView"));
    // A flat, single-selection list with no in-place editing; items change only through the
    // wizard.
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHeaderLabels({QStringLiteral("Description"), QStringLiteral("Key"), QStringLiteral("Command")});
    m_list->header()->resizeSection(0, 150);
    m_list->header()->resizeSection(1, 50);
    m_list->header()->resizeSection(2, 150);
    m_list->header()->setStretchLastSection(true);
    auto* add = button(itemsTab, "AddBtn", QStringLiteral("Add ..."));
    m_delete = button(itemsTab, "DeleteBtn", QStringLiteral("Delete"));
    m_edit = button(itemsTab, "EditBtn", QStringLiteral("Edit ..."));
    m_up = button(itemsTab, "MoveUpBtn", QStringLiteral("Move Up"));
    m_down = button(itemsTab, "MoveDownBtn", QStringLiteral("Move Down"));
    m_default = button(itemsTab, "SetDefaultBtn", QStringLiteral("Set Default"));
    auto* itemButtons = new QVBoxLayout;
    for (QPushButton* b : {add, m_delete, m_edit, m_up, m_down, m_default}) itemButtons->addWidget(b);
    itemButtons->addStretch();
    auto* itemsLayout = new QHBoxLayout(itemsTab);
    itemsLayout->addWidget(m_list, 1);
    itemsLayout->addLayout(itemButtons);
    tabs->addTab(itemsTab, QStringLiteral("Boot Items"));

    auto* infoTab = new QWidget(tabs);
    infoTab->setObjectName(QStringLiteral("InformationSheet"));
    m_info = memo(infoTab, "InfoMemo");
    (new QVBoxLayout(infoTab))->addWidget(m_info);
    tabs->addTab(infoTab, QStringLiteral("Information"));

    auto* helpTab = new QWidget(tabs);
    helpTab->setObjectName(QStringLiteral("HelpSheet"));
    m_helpBox = new QCheckBox(QStringLiteral("Enable help"), helpTab);
    m_helpBox->setObjectName(QStringLiteral("HelpCheckBox"));
    m_help = memo(helpTab, "HelpMemo");
    auto* helpLayout = new QVBoxLayout(helpTab);
    helpLayout->addWidget(m_helpBox);
    helpLayout->addWidget(m_help);
    tabs->addTab(helpTab, QStringLiteral("Help"));

    auto* optionTab = new QWidget(tabs);
    optionTab->setObjectName(QStringLiteral("OptionSheet"));
    m_waitBox = new QCheckBox(QStringLiteral("Wait for "), optionTab);
    m_waitBox->setObjectName(QStringLiteral("WaitForCheckBox"));
    m_timeout = new QSpinBox(optionTab);
    m_timeout->setObjectName(QStringLiteral("TimeoutSpinEdit"));
    m_timeout->setRange(0, 65535);
    auto* seconds = new QLabel(QStringLiteral("Seconds"), optionTab);
    seconds->setObjectName(QStringLiteral("SecondsLabel"));
    auto* wait = new QHBoxLayout;
    wait->addWidget(m_waitBox);
    wait->addWidget(m_timeout);
    wait->addWidget(seconds);
    wait->addStretch();
    auto* optionLayout = new QVBoxLayout(optionTab);
    optionLayout->addLayout(wait);
    optionLayout->addStretch();
    tabs->addTab(optionTab, QStringLiteral("Option"));

    auto* previewBtn = button(this, "PreviewBtn", QStringLiteral("Preview"));
    auto* newBtn = button(this, "NewBtn", QStringLiteral("New"));
    auto* openBtn = button(this, "OpenBtn", QStringLiteral("Open"));
    auto* saveBtn = button(this, "SaveBtn", QStringLiteral("Save"));
    auto* saveAsBtn = button(this, "SaveAsBtn", QStringLiteral("Save As"));
    auto* applyBtn = button(this, "ApplyBtn", QStringLiteral("&Apply"));
    applyBtn->setToolTip(QStringLiteral("Apply the Multi-Boot Image into the current opened image."));
    // Apply is available only when a document with a root was given, and this is decided once
    // here.
    applyBtn->setEnabled(m_doc && m_doc->root);
    auto* closeBtn = button(this, "CloseBtn", QStringLiteral("Close"));
    auto* bottom = new QHBoxLayout;
    for (QPushButton* b : {previewBtn, newBtn, openBtn, saveBtn, saveAsBtn}) bottom->addWidget(b);
    bottom->addStretch();
    bottom->addWidget(applyBtn);
    bottom->addWidget(closeBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addLayout(bottom);
    resize(620, 400);

    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &TISOMultiBootForm::updateButtons);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &TISOMultiBootForm::editItem);
    connect(add, &QPushButton::clicked, this, &TISOMultiBootForm::addItem);
    connect(m_delete, &QPushButton::clicked, this, &TISOMultiBootForm::deleteItem);
    connect(m_edit, &QPushButton::clicked, this, &TISOMultiBootForm::editItem);
    connect(m_up, &QPushButton::clicked, this, [this] { moveItem(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { moveItem(1); });
    connect(m_default, &QPushButton::clicked, this, &TISOMultiBootForm::setDefault);
    // The help memo and the timeout box follow their check boxes.
    connect(m_helpBox, &QCheckBox::toggled, m_help, &QWidget::setEnabled);
    connect(m_waitBox, &QCheckBox::toggled, m_timeout, &QWidget::setEnabled);
    connect(previewBtn, &QPushButton::clicked, this, &TISOMultiBootForm::preview);
    connect(newBtn, &QPushButton::clicked, this, &TISOMultiBootForm::newMenu);
    connect(openBtn, &QPushButton::clicked, this, [this] { openFile(); });
    connect(saveBtn, &QPushButton::clicked, this, [this] { save(); });
    connect(saveAsBtn, &QPushButton::clicked, this, [this] { saveAs(); });
    connect(applyBtn, &QPushButton::clicked, this, [this] { apply(); });
    connect(closeBtn, &QPushButton::clicked, this, &QDialog::reject);

    QSettings settings;
    // The title address comes from the stored settings before newMenu fills the window.
    m_menu.titleAddress = toStd(settings.value(QStringLiteral("MultiBootTitleAddress")).toString());
    newMenu();
}

// Returns -1 when no row is selected.
int TISOMultiBootForm::selectedRow() const {
    const auto rows = m_list->selectedItems();
    return rows.isEmpty() ? -1 : m_list->indexOfTopLevelItem(rows.first());
}

void TISOMultiBootForm::selectRow(int row) {
    m_list->clearSelection();
    // An out-of-range row, such as -1 after the last item is deleted, only clears the selection.
    if (QTreeWidgetItem* item = m_list->topLevelItem(row)) {
        item->setSelected(true);
        m_list->setCurrentItem(item);
    }
    updateButtons();
}

void TISOMultiBootForm::updateButtons() {
    const bool selected = selectedRow() >= 0;
    // The item buttons depend only on having a selection; Move Up on the first row stays enabled,
    // and MoveItem decides whether a move happens.
    for (QPushButton* b : {m_delete, m_edit, m_up, m_down, m_default}) b->setEnabled(selected);
}

void TISOMultiBootForm::setModified(bool on) {
    m_modified = on;
    updateCaption();
}

void TISOMultiBootForm::updateCaption() {
    QString title = QStringLiteral("Multi-Boot Image Editor - ") +
                    (m_file.isEmpty() ? QStringLiteral("new image file") : m_file);
    if (m_modified) title += QLatin1Char('*');
    setWindowTitle(title);
}

void TISOMultiBootForm::writeRow(int row) {
    QTreeWidgetItem* r = m_list->topLevelItem(row);
    // Does nothing when the row or the item at that index is missing.
    if (!r || row >= int(m_menu.items.size())) return;
    const _VELTO_BOOT_ITEM& item = *m_menu.items[std::size_t(row)];
    std::string key;
    if (!VeltoMultiBootImage::KeyName(item.hotKey, key)) key.clear();
    // The default item is prefixed with "* " and the others with two spaces, so descriptions line
    // up.
    r->setText(0, QString::fromLatin1(&item == m_menu.defaultItem ? "* " : "  ") + fromStd(item.description));
    r->setText(1, fromStd(key));
    r->setText(2, fromStd(writer::ItemCommandText(item)));
    // Local paths are often wider than the column.
    r->setToolTip(2, r->text(2));
}

void TISOMultiBootForm::refresh(bool full) {
    const int count = int(m_menu.items.size());
    // Rows are rebuilt only when their count differs from the item count, and the selected index
    // is kept if it is still in range; the text of every row is rewritten either way.
    if (m_list->topLevelItemCount() != count) {
        const int selected = selectedRow();
        m_list->clear();
        for (int i = 0; i < count; ++i) new QTreeWidgetItem(m_list);
        if (selected >= 0 && selected < count) selectRow(selected);
    }
    for (int i = 0; i < count; ++i) writeRow(i);
    // A full refresh also pushes the menu-wide values to the other tabs.
    if (full) {
        setMemoLines(m_info, m_menu.infoLines);
        setMemoLines(m_help, m_menu.helpLines);
        m_helpBox->setChecked(m_menu.helpEnabled);
        m_help->setEnabled(m_menu.helpEnabled);
        m_waitBox->setChecked(m_menu.waitForKey);
        // The timeout is clamped to the spin box's 65535 maximum.
        m_timeout->setValue(int(std::min<std::uint32_t>(m_menu.timeoutSeconds, 65535)));
        m_timeout->setEnabled(m_menu.waitForKey);
    }
    updateButtons();
    updateCaption();
}

// Copies the other tabs into m_menu; saving and applying call it first, because those widgets
// aren't written back as they change.
void TISOMultiBootForm::takeWindowValues() {
    m_menu.infoLines = memoLines(m_info);
    m_menu.helpEnabled = m_helpBox->isChecked();
    // With help disabled the help lines are emptied, so text in a disabled help memo is dropped
    // here.
    m_menu.helpLines = m_menu.helpEnabled ? memoLines(m_help) : std::vector<std::string> {};
    m_menu.waitForKey = m_waitBox->isChecked();
    // When the menu doesn't wait, the stored timeout keeps its previous value.
    if (m_menu.waitForKey) m_menu.timeoutSeconds = std::uint32_t(m_timeout->value());
}

void TISOMultiBootForm::addItem() {
    _VELTO_BOOT_ITEM item;
    if (!runWizard(item)) return;
    // New items go to the end of the menu.
    m_menu.items.push_back(std::make_unique<_VELTO_BOOT_ITEM>(item));
    refresh(false);
    setModified(true);
}

void TISOMultiBootForm::editItem() {
    const int row = selectedRow();
    if (row < 0) return;
    // The wizard gets a copy, so a cancelled edit leaves the item as it was.
    _VELTO_BOOT_ITEM item = *m_menu.items[std::size_t(row)];
    if (!runWizard(item)) return;
    *m_menu.items[std::size_t(row)] = item;
    // The item is updated in place, so defaultItem still points at it and only this row needs
    // rewriting.
    writeRow(row);
    setModified(true);
}

void TISOMultiBootForm::deleteItem() {
    const int row = selectedRow();
    if (row < 0) return;
    m_menu.DeleteItem(std::size_t(row));
    refresh(false);
    // Selects the row now at the same index, or the new last row: deleting row 2 of 3 selects row
    // 1, and deleting the only item leaves nothing selected.
    selectRow(std::min(row, int(m_menu.items.size()) - 1));
    setModified(true);
}

void TISOMultiBootForm::moveItem(int delta) {
    const int row = selectedRow();
    if (row < 0) return;
    if (m_menu.MoveItem(std::size_t(row), delta)) {
        refresh(false);
        // The selection follows the moved item.
        selectRow(row + delta);
    }
    setModified(true);
}

void TISOMultiBootForm::setDefault() {
    const int row = selectedRow();
    if (row < 0) return;
    // defaultItem points at the object owned by its unique_ptr, so the address stays the same when
    // the items are reordered.
    m_menu.defaultItem = m_menu.items[std::size_t(row)].get();
    refresh(false);
    setModified(true);
}

void TISOMultiBootForm::newMenu() {
    m_menu.NewMenu();
    m_file.clear();
    // Clearing the rows drops the selection, so refresh starts from an empty list.
    m_list->clear();
    m_modified = false;
    refresh(true);
}

bool TISOMultiBootForm::openFile(const QString& fileName) {
    const QString name = fileName.isEmpty() ? askOpenName() : fileName;
    if (name.isEmpty()) return false;
    if (std::uint32_t rc = m_menu.LoadMenuFile(toStd(name))) {
        // The menu was reset by the failed load; the window keeps what it showed.
        showError(ResultText(rc));
        return false;
    }
    m_file = name;
    // Rows are cleared so refresh rebuilds them for the loaded items.
    m_list->clear();
    m_modified = false;
    refresh(true);
    return true;
}

// Writes the menu to `target` through a file beside it, then reads it back
// so that every image item refers to its entry in the new file.
bool TISOMultiBootForm::saveTo(const QString& target) {
    // For example, saving D:/menus/boot.mbi with temporary folder T writes T/boot.mbi (or
    // T/boot.mbi.new), copies it to D:/menus/boot.mbi.part, deletes the temporary copy and the old
    // target, and renames the .part file into place.
    takeWindowValues();
    QString temp = QDir(m_tempFolder).filePath(QFileInfo(target).fileName());
    // A menu file kept in the temporary folder itself must stay readable while the copy is written.
    if (QFileInfo(temp) == QFileInfo(target) || QFileInfo(temp) == QFileInfo(m_file)) temp += QStringLiteral(".new");
    // The items stored in the current file are read while the copy is written.
    if (std::uint32_t rc = m_menu.SaveMenuFile(toStd(temp))) return showError(ResultText(rc)), false;
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    // The target is replaced only once a full copy sits beside it. If the copy, the removal or the
    // rename fails, the .part file is deleted and the text for result 21 is shown.
    const bool copied = QFile::copy(temp, part);
    QFile::remove(temp);
    if (!copied || (QFileInfo::exists(target) && !QFile::remove(target)) || !QFile::rename(part, target)) {
        QFile::remove(part);
        showError(ResultText(21));
        return false;
    }
    // m_file takes the new name before the reload, so after a failed reload the window stays on
    // the new file and shows the reset menu through refresh(true).
    m_file = target;
    if (std::uint32_t rc = m_menu.LoadMenuFile(toStd(target))) {
        showError(ResultText(rc));
        refresh(true);
        return false;
    }
    m_list->clear();
    m_modified = false;
    refresh(true);
    return true;
}

bool TISOMultiBootForm::save() {
    // A menu that was never saved goes through Save As.
    if (m_file.isEmpty()) return saveAs();
    return saveTo(m_file);
}

bool TISOMultiBootForm::saveAs(const QString& fileName) {
    const QString name = fileName.isEmpty() ? askSaveName() : fileName;
    if (name.isEmpty()) return false;
    // The same file as the current one is a Save: its stored images are read while writing.
    return saveTo(name);
}

void TISOMultiBootForm::preview() {
    std::string text;
    std::size_t length = 0;
    // The preview text comes with CR LF line ends, which become plain newlines for the text view.
    m_menu.BuildMenuPreview(text, length);
    showPreview(fromStd(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
}

std::uint32_t TISOMultiBootForm::apply() {
    // Without a document, nothing is taken or applied and 10 is returned.
    if (!m_doc || !m_doc->root) return 10;
    // Unsaved edits on the other tabs are included in what gets applied.
    takeWindowValues();
    writer::MultiBootApplyContext ctx;
    ctx.tempFolder = toStd(m_tempFolder);
    ctx.showError = [this](const std::string& text) { showError(fromStd(text)); };
    // The folder notice is forwarded only when folderCreated is set.
    ctx.folderCreated = [this](isodoc::VeltoISONodeTree& folder) {
        if (folderCreated) folderCreated(folder);
    };
    std::uint32_t rc = 0;
    {
        WaitCursor wait;
        rc = writer::ApplyToImage(*m_doc, m_menu, ctx);
    }
    // applied runs whatever rc is, after the wait cursor is gone, so the main window reloads its
    // views even after an error.
    if (applied) applied();
    return rc;
}

// ---------------------------------------------------------------------------
// The main window's multi-boot command

bool TISOMakerForm::makeMultiBootImage() {
    // The menu goes into a data image only; the command shares the boot commands' refusal.
    if (!bootCommandAllowed() || m_jobRunning) return false;
    stopSearches();  // applying edits the document
    // The form works on the live document and the window's temporary folder.
    TISOMultiBootForm form(m_doc.get(), m_temp.path, this);
    // Errors go through the main window's showError, so a callable assigned there applies here
    // too.
    form.showError = [this](const QString& text) { showError(text); };
    form.applied = [this] { multiBootApplied(); };
    // runMultiBootEditor, when set, runs the form in place of exec.
    const int result = runMultiBootEditor ? runMultiBootEditor(form) : form.exec();
    return result == QDialog::Accepted;
}

void TISOMakerForm::multiBootApplied() {
    // After an apply has changed the tree, the search rows are handled first, then the views, the
    // boot state and the status bar.
    pruneSearchRows();
    reloadViews();
    refreshBootState();
    refreshStatus();
}

}  // namespace orv::ui
