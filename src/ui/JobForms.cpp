/*
 * Runs the long save and extraction jobs in modal windows while the work goes on a std::thread.
 * Each form keeps its work in a callback that showEvent starts once; the worker reports through
 * static callbacks that receive the form as a void pointer, and these hand each display change to
 * the GUI thread with a queued call. When the worker ends it queues finish, which joins the thread
 * and closes the dialog as accepted or rejected. While a worker runs, closing or pressing Esc asks
 * for a cancel instead of closing. The overwrite question is asked on the GUI thread while the
 * extraction worker blocks waiting for the answer.
 */
#include "ui/JobForms.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "diskimage/DIEditOperations.h"
#include "ui/UiText.h"
#include "writer/ImageWriter.h"

namespace orv::ui {

// The copy-files animation of the job windows: a still icon beside the line.
static QLabel* jobIcon(QWidget* parent, const char* name) {
    // The object name is kept the same for each icon the job windows make.
    auto* icon = new QLabel(parent);
    icon->setObjectName(QStringLiteral("Animate1"));
    icon->setPixmap(ThemeIcon(name, QStyle::SP_FileDialogContentsView).pixmap(32, 32));
    return icon;
}

static QHBoxLayout* iconRow(QLabel* icon, QLabel* line) {
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(line, 1);
    return row;
}

// ---- save ----

TISOSaveForm::TISOSaveForm(isodoc::VeltoISOControl& doc, const QString& fileName, QWidget* parent)
    : QDialog(parent) {
    // Only Save As, which is given a file name, gets a Cancel button and a cancel flag passed to
    // the writer.
    m_cancellable = !fileName.isEmpty();
    // The name is captured as a std::string copy, but the document is captured by reference and
    // must outlive the worker.
    m_work = [this, &doc, name = fileName.toStdString()] {
        return name.empty() ? writer::Save(doc, &TISOSaveForm::notify, this)
                            : writer::SaveAs(doc, name, &TISOSaveForm::notify, this, nullptr, &m_cancel);
    };
    build(fileName.isEmpty() ? QString::fromStdString(doc.imageFileName) : fileName);
}

// m_cancellable stays false here, so a disk-image save builds no Cancel button and ignores cancel
// requests.
TISOSaveForm::TISOSaveForm(diskimage::VeltoDIControl& doc, const QString& fileName, QWidget* parent)
    : QDialog(parent) {
    m_work = [this, &doc, name = fileName.toStdString()] {
        return code(name.empty() ? doc.Save(&TISOSaveForm::diskProgress, this)
                                 : doc.SaveAs(name, &TISOSaveForm::diskProgress, this));
    };
    build(fileName.isEmpty() ? QString::fromStdString(doc.path) : fileName);
}

void TISOSaveForm::build(const QString& target) {
    setObjectName(QStringLiteral("ISOSaveForm"));
    // Without a close button the window can only end through finish or, when allowed, Cancel.
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    QString shortName = QFileInfo(target).fileName();
    setWindowTitle(MsgArg(27, "Saving %s", shortName));
    m_nameLabel = new QLabel(MsgArg(28, "Now saving %s ...", shortName), this);
    m_nameLabel->setObjectName(QStringLiteral("NameLabel"));
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("SaveProgressBar"));
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(iconRow(jobIcon(this, "document-save"), m_nameLabel));
    layout->addWidget(m_bar);
    if (m_cancellable) {
        m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
        m_cancelButton->setObjectName(QStringLiteral("CancelBitBtn"));
        connect(m_cancelButton, &QPushButton::clicked, this, &TISOSaveForm::cancel);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(m_cancelButton);
        layout->addLayout(buttons);
    }
    setMinimumWidth(420);
}

void TISOSaveForm::cancel() {
    // A request outside a cancellable, running save does nothing, so closing a plain Save keeps
    // the window open.
    if (!m_cancellable || !m_running) return;
    m_cancel = true;
    // Disabling the button after the flag is set stops the user from asking again.
    m_cancelButton->setEnabled(false);
}

TISOSaveForm::~TISOSaveForm() {
    // The destructor waits for the worker, which captures this and must not outlive the form.
    if (m_thread.joinable()) m_thread.join();
}

void TISOSaveForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent runs again each time the dialog is shown; the flag makes sure only one worker is
    // ever started.
    if (m_started) return;
    m_started = m_running = true;
    m_thread = std::thread([this] {
        std::uint32_t rc = m_work();
        // The result goes back to the GUI thread, where finish joins the finished worker.
        QMetaObject::invokeMethod(this, [this, rc] { finish(rc); }, Qt::QueuedConnection);
    });
}

void TISOSaveForm::showPercent(std::uint64_t done, std::uint64_t total) {
    // Only a change of the whole percentage reaches the window.
    int percent = total ? static_cast<int>(std::min<std::uint64_t>(100, done * 100 / total)) : 0;
    // m_percent starts at -1, so the first report always updates the bar; later reports are posted
    // only when the whole percentage changes, for example done 512 of total 1024 gives 50, posted
    // once.
    if (m_percent.exchange(percent) != percent)
        QMetaObject::invokeMethod(this, [this, percent] { m_bar->setValue(percent); }, Qt::QueuedConnection);
}

void TISOSaveForm::diskProgress(void* self, const diskimage::DIProgress& progress) {
    // Only progress of kind 1 moves the bar; reports of any other kind are dropped.
    if (progress.kind == 1) static_cast<TISOSaveForm*>(self)->showPercent(progress.done, progress.total);
}

int TISOSaveForm::notify(writer::VeltoOuputControl* control, void* user, int code, std::uintptr_t first,
                         std::uintptr_t second) {
    auto* self = static_cast<TISOSaveForm*>(user);
    switch (code) {
    case writer::kNotifyProgress:
        self->showPercent(first, second);
        break;
    case writer::kNotifyNodeError: {
        if (self->m_cancel) break;  // the failure is the Cancel itself
        QString text = ResultText(static_cast<std::uint32_t>(first));
        // Which file or folder of the image or the disk it was.
        if (control && !control->failedName.empty())
            text = QString::fromStdString(control->failedName) + QStringLiteral(": ") + text;
        // The blocking call keeps the worker waiting until the user has closed the error box.
        QMetaObject::invokeMethod(self, [self, text] { ShowErrorBox(self, text); }, Qt::BlockingQueuedConnection);
        break;
    }
    case writer::kNotifyFinalizing: {
        QString text = Msg(31, "Please wait, Computing CRC now ...");
        QMetaObject::invokeMethod(self, [self, text] { self->m_nameLabel->setText(text); }, Qt::QueuedConnection);
        break;
    }
    case writer::kNotifyText:
        // A null text pointer leaves the label as it was.
        if (first) {
            QString text = QString::fromUtf8(reinterpret_cast<const char*>(first));
            QMetaObject::invokeMethod(self, [self, text] { self->m_nameLabel->setText(text); }, Qt::QueuedConnection);
        }
        break;
    }
    // Every code, known or not, gets 0 back.
    return 0;
}

void TISOSaveForm::finish(std::uint32_t rc) {
    if (m_thread.joinable()) m_thread.join();
    m_running = false;
    m_result = rc;
    // A run that completed before the flag was read is a save like any other.
    m_cancelled = rc != 0 && m_cancel;
    // The base reject is called directly, since the override would only ask for a cancel.
    rc == 0 ? accept() : QDialog::reject();
}

void TISOSaveForm::closeEvent(QCloseEvent* event) {
    // The close is ignored while the worker runs; whether it stops depends on cancel accepting the
    // request.
    if (m_running) {
        cancel();
        event->ignore();
    } else {
        QDialog::closeEvent(event);
    }
}

void TISOSaveForm::reject() {
    if (!m_running) QDialog::reject();
    else cancel();  // Esc asks as the button does
}

// ---- extraction progress ----

TISOExtractNotifyForm::TISOExtractNotifyForm(std::vector<isodoc::VeltoISONodeObject*> nodes, bool overwrite,
                                             const QString& destination, QWidget* parent)
    : QDialog(parent), m_nodes(std::move(nodes)), m_destination(destination), m_run(overwrite) {
    // ExtractRun is built from the overwrite choice; build reads that choice back from m_run.
    build();
}

TISOExtractNotifyForm::TISOExtractNotifyForm(std::vector<diskimage::VeltoDIObject*> nodes, bool overwrite,
                                             const QString& destination, QWidget* parent)
    : QDialog(parent), m_diskNodes(std::move(nodes)), m_destination(destination), m_run(overwrite) {
    // The first node's document stands for all of them; with no nodes the run takes the data-image
    // path and ends at once.
    if (!m_diskNodes.empty()) m_diskDoc = m_diskNodes.front()->control;
    build();
}

void TISOExtractNotifyForm::build() {
    setObjectName(QStringLiteral("ISOExtractNotifyForm"));
    setWindowTitle(QStringLiteral("Extracting ..."));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_nameLabel = new QLabel(this);
    m_nameLabel->setObjectName(QStringLiteral("NameLabel"));
    m_nameLabel->setMinimumWidth(320);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("ExtractProgressBar"));
    // The bar counts thousandths of the current file, not of the whole job.
    m_bar->setRange(0, 1000);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("CancelBitBtn"));
    connect(m_cancel, &QPushButton::clicked, this, &TISOExtractNotifyForm::cancel);
    m_run.progress = &TISOExtractNotifyForm::progress;
    m_run.progressContext = this;
    // With overwrite chosen, no question callback is set and the run is left to replace existing
    // files.
    if (!m_run.overwrite) {
        askOverwrite = [this](const QString& name) { return TISOOWQueryForm::ask(this, name); };
        m_run.askOverwrite = &TISOExtractNotifyForm::existing;
        m_run.askContext = this;
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(iconRow(jobIcon(this, "edit-copy"), m_nameLabel));
    layout->addWidget(m_bar);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);
}

TISOExtractNotifyForm::~TISOExtractNotifyForm() {
    // A form destroyed mid-run first asks the worker to stop, then waits for it.
    if (m_thread.joinable()) {
        cancel();
        m_thread.join();
    }
    // The disk document's flag is shared with later runs, so it is cleared on the way out.
    if (m_diskDoc) m_diskDoc->cancelled = false;  // a later run starts clean
}

void TISOExtractNotifyForm::cancel() {
    // Disk-image runs watch the document's flag; data-image runs watch the flag inside m_run.
    if (m_diskDoc) m_diskDoc->cancelled = true;
    else m_run.Cancel();
}

bool TISOExtractNotifyForm::cancelled() const { return m_diskDoc ? m_diskDoc->cancelled : m_run.Cancelled(); }

void TISOExtractNotifyForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_started) return;
    m_started = true;
    if (m_nodes.empty() && m_diskNodes.empty()) {
        // With nothing to extract the dialog is accepted through the event loop, after exec has
        // started, rather than from inside showEvent.
        QMetaObject::invokeMethod(this, [this] { accept(); }, Qt::QueuedConnection);
        return;
    }
    m_running = true;
    const std::string destination = m_destination.toStdString();
    if (m_diskDoc) {
        // The flag is cleared before the run so a cancel left from an earlier run cannot stop this
        // one.
        m_diskDoc->cancelled = false;
        // The diagnostics count before the run marks where this run's own messages begin.
        m_diskDiagnosticsBefore = m_diskDoc->diagnostics.size();
        m_thread = std::thread([this, destination] {
            std::uint32_t rc = code(diskimage::ExtractNodes(*m_diskDoc, m_diskNodes, destination, m_run.overwrite,
                                                            &TISOExtractNotifyForm::diskProgress, this));
            QMetaObject::invokeMethod(this, [this, rc] { finish(rc); }, Qt::QueuedConnection);
        });
        return;
    }
    m_thread = std::thread([this, destination] {
        std::uint32_t rc = jobs::RunExtraction(m_nodes, destination, m_run);
        QMetaObject::invokeMethod(this, [this, rc] { finish(rc); }, Qt::QueuedConnection);
    });
}

QStringList TISOExtractNotifyForm::problems() const {
    QStringList out;
    if (m_diskDoc) {
        // Only messages added after the run started are returned, so older ones in the document
        // are not repeated.
        for (std::size_t i = m_diskDiagnosticsBefore; i < m_diskDoc->diagnostics.size(); ++i)
            out << QString::fromStdString(m_diskDoc->diagnostics[i]);
        return out;
    }
    for (const jobs::ExtractDiagnostic& d : m_run.diagnostics) {
        // Backslashes in image paths are shown as forward slashes.
        QString path = QString::fromStdString(d.imagePath).replace(QLatin1Char('\\'), QLatin1Char('/'));
        out << path + QStringLiteral(": ") + QString::fromStdString(d.reason);
    }
    return out;
}

void TISOExtractNotifyForm::progress(void* user, const isodoc::VeltoISONodeObject* node, std::uint64_t done) {
    // Called on the worker thread; showProgress queues every display change.
    static_cast<TISOExtractNotifyForm*>(user)->showProgress(node->name, node->size, done);
}

void TISOExtractNotifyForm::diskProgress(void* user, const diskimage::VeltoDIObject* node, std::uint64_t done) {
    static_cast<TISOExtractNotifyForm*>(user)->showProgress(node->name, node->size, done);
}

isodoc::OverwriteAnswer TISOExtractNotifyForm::existing(void* user, const isodoc::VeltoISONodeObject* node,
                                                         const std::string&) {
    using A = isodoc::OverwriteAnswer;
    auto* self = static_cast<TISOExtractNotifyForm*>(user);
    const QString path = QString::fromStdString(isodoc::GetNodePath(node, false));
    const QString name = QString::fromStdString(node->name);
    // Cancel is what the worker gets back if the queued call never sets an answer.
    A answer = A::Cancel;
    // Asked on the GUI thread; the worker waits for the answer. The sticky
    // answers are kept here, so every skipped name is still seen.
    QMetaObject::invokeMethod(self, [self, &answer, &path, &name] {
        // Once a sticky answer is stored, the question is not shown again and that answer is
        // reused for each later file.
        answer = self->m_sticky ? *self->m_sticky : self->askOverwrite(name);
        if (answer == A::YesToAll) self->m_sticky = A::Yes;
        if (answer == A::NoToAll) self->m_sticky = A::No;
        // A sticky No arrives here as No, so files skipped after No To All are also recorded.
        if (answer == A::No || answer == A::NoToAll) self->m_skipped << path;
    }, Qt::BlockingQueuedConnection);
    // The run itself is only ever told Yes, No or Cancel; the all-answers are kept by this form.
    if (answer == A::YesToAll) return A::Yes;
    if (answer == A::NoToAll) return A::No;
    return answer;
}

void TISOExtractNotifyForm::showProgress(const std::string& nodeName, std::uint64_t size, std::uint64_t done) {
    // The gauge shows the current file in thousandths, whatever its size.
    int value = size ? static_cast<int>(std::min<std::uint64_t>(1000, done * 1000 / size)) : 1000;
    // A report with nothing done marks the start of a new file: its name is shown and the bar goes
    // back to zero.
    if (done == 0) {
        QString name = QString::fromStdString(nodeName);
        QMetaObject::invokeMethod(this, [this, name] {
            m_nameLabel->setText(name);
            m_bar->setValue(0);
        }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(this, [this, value] { m_bar->setValue(value); }, Qt::QueuedConnection);
}

void TISOExtractNotifyForm::finish(std::uint32_t rc) {
    if (m_thread.joinable()) m_thread.join();
    m_running = false;
    // A cancel takes precedence over the run's own result, even if the run had finished, and its
    // flag is cleared for the next run.
    if (cancelled()) {
        m_result = 0;
        if (m_diskDoc) m_diskDoc->cancelled = false;
        QDialog::reject();
        return;
    }
    m_result = rc;
    accept();
}

void TISOExtractNotifyForm::closeEvent(QCloseEvent* event) {
    // While the worker runs, closing only asks for a cancel; finish closes the window later.
    if (!m_running) return QDialog::closeEvent(event);
    cancel();
    event->ignore();
}

void TISOExtractNotifyForm::reject() {
    if (m_running) cancel();
    else QDialog::reject();
}

// ---- overwrite question ----

TISOOWQueryForm::TISOOWQueryForm(const QString& message, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ISOOWQueryForm"));
    setWindowTitle(QStringLiteral("Query for overwriting"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    auto* label = new QLabel(message, this);
    label->setObjectName(QStringLiteral("MessageLabel"));
    label->setWordWrap(true);
    label->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(iconRow(icon, label));
    auto* buttons = new QHBoxLayout;
    struct Spec { const char* name; const char* text; int code; };
    // The buttons are laid out in this order; each closes the dialog with its enum code.
    for (const Spec& s : {Spec{"YesBtn", "&Yes", YesCode}, Spec{"NoBtn", "&No", NoCode},
                          Spec{"AllYesBtn", "Yes To &All", AllYesCode}, Spec{"AllNoBtn", "No To A&ll", AllNoCode},
                          Spec{"BitBtn5", "&Cancel", CancelCode}}) {
        auto* b = new QPushButton(QString::fromLatin1(s.text), this);
        b->setObjectName(QString::fromLatin1(s.name));
        // done makes exec return the button's code, which answerFor maps to an answer.
        connect(b, &QPushButton::clicked, this, [this, code = s.code] { done(code); });
        buttons->addWidget(b);
        // Yes is the default button, so pressing Enter answers Yes.
        if (s.code == YesCode) b->setDefault(true);
    }
    layout->addLayout(buttons);
}

isodoc::OverwriteAnswer TISOOWQueryForm::answerFor(int code) {
    switch (code) {
    case YesCode: return isodoc::OverwriteAnswer::Yes;
    case NoCode: return isodoc::OverwriteAnswer::No;
    case AllYesCode: return isodoc::OverwriteAnswer::YesToAll;
    case AllNoCode: return isodoc::OverwriteAnswer::NoToAll;
    }
    return isodoc::OverwriteAnswer::Cancel;  // the Cancel button and closing the window
}

isodoc::OverwriteAnswer TISOOWQueryForm::ask(QWidget* parent, const QString& name) {
    // The form is modal on the stack; exec returns the code of the button pressed, or the rejected
    // code when closed.
    TISOOWQueryForm form(QString::fromStdString(isodoc::OverwriteQuestionText(name.toStdString())), parent);
    return answerFor(form.exec());
}

}  // namespace orv::ui
