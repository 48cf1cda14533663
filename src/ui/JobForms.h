#pragma once

// The modal job windows: saving, choosing an extraction destination,
// extraction progress and the overwrite question. Saving and extraction
// serve data images and disk images alike. Work runs on a std::thread;
// every display change is queued to the GUI thread.

#include <QDialog>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diskimage/VeltoDIControl.h"
#include "isodoc/EditOperations.h"
#include "jobs/Extract.h"

class QCheckBox;
class QFileSystemModel;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace orv::writer {
class VeltoOuputControl;
}

namespace orv::ui {

// "Saving ...": runs Save (no file name) or Save As (file name) of the
// document. Cannot be closed while the worker runs; ends Accepted when the
// result is 0.
class TISOSaveForm : public QDialog {
    Q_OBJECT
public:
    TISOSaveForm(isodoc::VeltoISOControl& doc, const QString& fileName, QWidget* parent = nullptr);
    TISOSaveForm(diskimage::VeltoDIControl& doc, const QString& fileName, QWidget* parent = nullptr);
    ~TISOSaveForm() override;
    std::uint32_t resultCode() const { return m_result; }
    // The run was stopped with Cancel; Save As then leaves no output.
    bool cancelled() const { return m_cancelled; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void build(const QString& target);
    static int notify(writer::VeltoOuputControl* control, void* self, int code, std::uintptr_t first, std::uintptr_t second);
    static void diskProgress(void* self, const diskimage::DIProgress& progress);
    void showPercent(std::uint64_t done, std::uint64_t total);
    void finish(std::uint32_t rc);
    void cancel();

    std::function<std::uint32_t()> m_work;  // the save run, on the worker thread
    QLabel* m_nameLabel;
    QProgressBar* m_bar;
    // Only Save As stops cleanly (its output is a new file); a save in place
    // stopped part-way would leave the image half rewritten.
    bool m_cancellable = false;
    std::atomic<bool> m_cancel {false};
    bool m_cancelled = false;
    QPushButton* m_cancelButton = nullptr;
    std::thread m_thread;
    std::atomic<int> m_percent {-1};
    bool m_running = false;
    bool m_started = false;
    std::uint32_t m_result = 1;
};

// "Extract to ...": the destination folder and the options.
class TISOExtractForm : public QDialog {
    Q_OBJECT
public:
    TISOExtractForm(bool haveSelection, QWidget* parent = nullptr);
    QString destination() const { return m_path; }
    void setDestination(const QString& path);
    bool allFiles() const;
    bool openFolder() const;
    bool overwrite() const;

private:
    void newFolder();
    QTreeView* m_tree;
    QFileSystemModel* m_model;
    QLabel* m_pathLabel;
    QRadioButton* m_selected;
    QRadioButton* m_all;
    QCheckBox* m_openFolder;
    QCheckBox* m_overwrite;
    QPushButton* m_ok;
    QString m_path;
};

// "Extracting ...": extracts the nodes in order on a worker thread with a
// Cancel button. Accepted with resultCode() when the run ended by itself,
// Rejected (result 0) when it was cancelled.
class TISOExtractNotifyForm : public QDialog {
    Q_OBJECT
public:
    TISOExtractNotifyForm(std::vector<isodoc::VeltoISONodeObject*> nodes, bool overwrite, const QString& destination,
                          QWidget* parent = nullptr);
    // Disk-image nodes, all of one document, whose cancel flag the run uses.
    TISOExtractNotifyForm(std::vector<diskimage::VeltoDIObject*> nodes, bool overwrite, const QString& destination,
                          QWidget* parent = nullptr);
    ~TISOExtractNotifyForm() override;
    std::uint32_t resultCode() const { return m_result; }
    // Without the overwrite choice, each existing file is asked about here,
    // on the GUI thread while the worker waits. Replaceable for tests.
    std::function<isodoc::OverwriteAnswer(const QString& name)> askOverwrite;
    // Existing files left as they were (image paths), in the order met.
    const QStringList& skipped() const { return m_skipped; }
    // What the run could not extract or left out, "path: reason" each.
    QStringList problems() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void build();
    static void progress(void* self, const isodoc::VeltoISONodeObject* node, std::uint64_t done);
    static void diskProgress(void* self, const diskimage::VeltoDIObject* node, std::uint64_t done);
    static isodoc::OverwriteAnswer existing(void* self, const isodoc::VeltoISONodeObject* node,
                                            const std::string& targetPath);
    void showProgress(const std::string& name, std::uint64_t size, std::uint64_t done);
    void cancel();
    bool cancelled() const;
    void finish(std::uint32_t rc);

    std::vector<isodoc::VeltoISONodeObject*> m_nodes;
    std::vector<diskimage::VeltoDIObject*> m_diskNodes;
    diskimage::VeltoDIControl* m_diskDoc = nullptr;  // set for a disk-image run
    QString m_destination;
    jobs::ExtractRun m_run;
    QLabel* m_nameLabel;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    std::thread m_thread;
    bool m_running = false;
    bool m_started = false;
    std::uint32_t m_result = 0;
    // Yes To All / No To All given: the rest are answered without asking.
    std::optional<isodoc::OverwriteAnswer> m_sticky;
    QStringList m_skipped;
    std::size_t m_diskDiagnosticsBefore = 0;
};

// "Query for overwriting": Yes, No, Yes To All, No To All, Cancel.
class TISOOWQueryForm : public QDialog {
    Q_OBJECT
public:
    enum Code { YesCode = 6, NoCode = 7, AllNoCode = 9, AllYesCode = 10, CancelCode = 2 };
    explicit TISOOWQueryForm(const QString& message, QWidget* parent = nullptr);
    static isodoc::OverwriteAnswer answerFor(int code);
    // Shows the question for an item name and returns the answer.
    static isodoc::OverwriteAnswer ask(QWidget* parent, const QString& name);
};

}  // namespace orv::ui
