#include "ui/ConvertForms.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/UiText.h"

namespace orv::ui {
namespace {

struct KindTexts {
    int captionNumber;
    const char* caption;
    bool sourceIsImage;  // any container: the main window's image filter
    const char* srcSuffix;
    bool outputIsBin;
};

KindTexts textsFor(jobs::ConvertKind kind) {
    switch (kind) {
    case jobs::ConvertKind::IsoToBin: return {16, "ISO to BIN Convertor", false, "iso", true};
    case jobs::ConvertKind::BinToIso: return {19, "BIN to ISO Convertor", false, "bin", false};
    case jobs::ConvertKind::AnyToIso: return {24, "Any format to ISO Convertor", true, "", false};
    case jobs::ConvertKind::AnyToBin: return {26, "Any format to BIN/CUE Converter", true, "", true};
    }
    return {16, "", false, "", false};
}

QString isoFilter() { return DialogFilter(Msg(17, "CD Image files(*.ISO)|*.ISO|All Files(*.*)|*.*")); }
QString binFilter() { return DialogFilter(Msg(18, "BIN Image files(*.BIN)|*.BIN|All Files(*.*)|*.*")); }

QToolButton* browseButton(QWidget* parent, const char* name) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(ThemeIcon("document-open", QStyle::SP_DirOpenIcon));
    return b;
}

}  // namespace

TISOConvertorForm::TISOConvertorForm(jobs::ConvertKind kind, const QString& imageOpenFilter, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("ISOConvertorForm"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    const KindTexts t = textsFor(kind);
    setWindowTitle(Msg(t.captionNumber, t.caption));
    m_srcFilter = t.sourceIsImage ? imageOpenFilter : (kind == jobs::ConvertKind::BinToIso ? binFilter() : isoFilter());
    m_srcSuffix = QString::fromLatin1(t.srcSuffix);
    m_dstFilter = t.outputIsBin ? binFilter() : isoFilter();
    m_dstSuffix = t.outputIsBin ? QStringLiteral("bin") : QStringLiteral("iso");

    auto* srcGroup = new QGroupBox(QStringLiteral("Choose source file: "), this);
    m_src = new QLineEdit(srcGroup);
    m_src->setObjectName(QStringLiteral("SrcFileEdit"));
    auto* srcBrowse = browseButton(srcGroup, "SpeedButton1");
    auto* srcRow = new QHBoxLayout(srcGroup);
    srcRow->addWidget(m_src, 1);
    srcRow->addWidget(srcBrowse);
    auto* dstGroup = new QGroupBox(QStringLiteral("Choose output file: "), this);
    m_dst = new QComboBox(dstGroup);
    m_dst->setObjectName(QStringLiteral("DstFileEdit"));
    m_dst->setEditable(true);
    auto* dstBrowse = browseButton(dstGroup, "SpeedButton2");
    auto* dstRow = new QHBoxLayout(dstGroup);
    dstRow->addWidget(m_dst, 1);
    dstRow->addWidget(dstBrowse);

    m_convert = new QPushButton(QStringLiteral("Convert"), this);
    m_convert->setObjectName(QStringLiteral("ConvertBitBtn"));
    m_convert->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("BitBtn2"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_convert);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(srcGroup);
    layout->addWidget(dstGroup);
    layout->addLayout(buttons);
    setMinimumWidth(480);

    connect(srcBrowse, &QToolButton::clicked, this, &TISOConvertorForm::browseSource);
    connect(dstBrowse, &QToolButton::clicked, this, &TISOConvertorForm::browseOutput);
    connect(m_src, &QLineEdit::textChanged, this, &TISOConvertorForm::updateButton);
    connect(m_dst, &QComboBox::editTextChanged, this, &TISOConvertorForm::updateButton);
    connect(m_convert, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    updateButton();
}

QString TISOConvertorForm::source() const { return m_src->text(); }
QString TISOConvertorForm::output() const { return m_dst->currentText(); }

void TISOConvertorForm::setPaths(const QString& source, const QString& output) {
    m_src->setText(source);
    m_dst->setEditText(output);
}

void TISOConvertorForm::updateButton() { m_convert->setEnabled(!source().isEmpty() && !output().isEmpty()); }

void TISOConvertorForm::browseSource() {
    QFileDialog dialog(this, windowTitle(), QString(), m_srcFilter);
    dialog.setObjectName(QStringLiteral("SrcOpenDialog"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(m_srcSuffix);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_src->setText(dialog.selectedFiles().first());
}

void TISOConvertorForm::browseOutput() {
    QFileDialog dialog(this, windowTitle(), QString(), m_dstFilter);
    dialog.setObjectName(QStringLiteral("DstSaveDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(m_dstSuffix);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        m_dst->setEditText(dialog.selectedFiles().first());
}

// ---- progress ----

void BuildProgressWindow(QDialog& window, const QString& text, QProgressBar*& bar, QPushButton*& cancel) {
    auto* icon = new QLabel(&window);
    icon->setObjectName(QStringLiteral("Animate1"));
    icon->setPixmap(ThemeIcon("media-optical", QStyle::SP_DriveCDIcon).pixmap(32, 32));
    auto* line = new QLabel(text, &window);
    bar = new QProgressBar(&window);
    bar->setObjectName(QStringLiteral("ExtractProgressBar"));
    bar->setRange(0, 1000);
    bar->setValue(0);
    cancel = new QPushButton(QStringLiteral("Cancel"), &window);
    cancel->setObjectName(QStringLiteral("CancelBitBtn"));
    auto* top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(line, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&window);
    layout->addLayout(top);
    layout->addWidget(bar);
    layout->addLayout(buttons);
    window.setMinimumWidth(420);
}

TISOConvertProgressForm::TISOConvertProgressForm(jobs::ConvertKind kind, const QString& source, const QString& output,
                                                 QWidget* parent)
    : QDialog(parent) {
    m_job.kind = kind;
    m_job.source = source.toStdString();
    m_job.output = output.toStdString();
    build(QStringLiteral("Convert ..."),
          QStringLiteral("%1  \u2192  %2").arg(QFileInfo(source).fileName(), QFileInfo(output).fileName()));
}

TISOConvertProgressForm::TISOConvertProgressForm(const QString& caption, const QString& line, Work work,
                                                 QWidget* parent)
    : QDialog(parent), m_work(std::move(work)) {
    build(caption, line);
}

void TISOConvertProgressForm::build(const QString& caption, const QString& text) {
    setObjectName(QStringLiteral("ISOConvertProgressForm"));
    setWindowTitle(caption);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_job.progress = &TISOConvertProgressForm::progress;
    m_job.progressContext = this;
    BuildProgressWindow(*this, text, m_bar, m_cancel);
    connect(m_cancel, &QPushButton::clicked, this, &TISOConvertProgressForm::cancel);
}

TISOConvertProgressForm::~TISOConvertProgressForm() {
    // A std::thread cannot be killed: cancel and wait for the next sector check.
    if (m_thread.joinable()) {
        m_job.cancel.store(1);
        m_thread.join();
    }
}

void TISOConvertProgressForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_started) return;
    m_started = m_running = true;
    m_thread = std::thread([this] {
        if (m_work) m_job.result = m_work(m_job);
        else jobs::RunConversion(m_job);
        QMetaObject::invokeMethod(this, [this] { finish(); }, Qt::QueuedConnection);
    });
}

void TISOConvertProgressForm::progress(void* user, std::uint64_t position, std::uint64_t maximum) {
    auto* self = static_cast<TISOConvertProgressForm*>(user);
    int value = maximum ? static_cast<int>(std::min<std::uint64_t>(1000, position * 1000 / maximum)) : 0;
    if (self->m_shown.exchange(value) != value)
        QMetaObject::invokeMethod(self, [self, value] { self->m_bar->setValue(value); }, Qt::QueuedConnection);
}

void TISOConvertProgressForm::finish() {
    if (m_thread.joinable()) m_thread.join();
    m_running = false;
    m_job.result == 0 && !cancelled() ? accept() : QDialog::reject();
}

void TISOConvertProgressForm::cancel() {
    m_job.cancel.store(1);
    m_cancel->setEnabled(false);
}

void TISOConvertProgressForm::closeEvent(QCloseEvent* event) {
    if (!m_running) return QDialog::closeEvent(event);
    cancel();
    event->ignore();
}

void TISOConvertProgressForm::reject() {
    if (m_running) cancel();
    else QDialog::reject();
}

void RunConverter(jobs::ConvertKind kind, const QString& imageOpenFilter, QWidget* parent) {
    TISOConvertorForm form(kind, imageOpenFilter, parent);
    if (form.exec() != QDialog::Accepted) return;
    TISOConvertProgressForm progress(kind, form.source(), form.output(), parent);
    if (progress.exec() == QDialog::Accepted || progress.cancelled()) return;
    ShowErrorBox(parent, ResultText(progress.resultCode()));
}

}  // namespace orv::ui
