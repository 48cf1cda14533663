#pragma once

// The four converters of the Tools menu: the window that chooses the
// source and output files, and the progress window whose worker thread
// runs the conversion.

#include <QDialog>
#include <functional>
#include <thread>

#include "jobs/Convert.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace orv::ui {

class TISOConvertorForm : public QDialog {
    Q_OBJECT
public:
    TISOConvertorForm(jobs::ConvertKind kind, const QString& imageOpenFilter, QWidget* parent = nullptr);
    QString source() const;
    QString output() const;
    void setPaths(const QString& source, const QString& output);

private:
    void browseSource();
    void browseOutput();
    void updateButton();
    QLineEdit* m_src;
    QComboBox* m_dst;
    QPushButton* m_convert;
    QString m_srcFilter, m_srcSuffix, m_dstFilter, m_dstSuffix;
};

// "Convert ...": Accepted when the job succeeded; Rejected on failure or
// cancel (cancelled() tells which).
class TISOConvertProgressForm : public QDialog {
    Q_OBJECT
public:
    TISOConvertProgressForm(jobs::ConvertKind kind, const QString& source, const QString& output,
                            QWidget* parent = nullptr);
    // Another job under the same window (the floppy transfers): `work` runs
    // on the worker thread with the job's gauge callback and cancel byte and
    // returns its result code.
    using Work = std::function<std::uint32_t(jobs::ConvertJob& job)>;
    TISOConvertProgressForm(const QString& caption, const QString& line, Work work, QWidget* parent = nullptr);
    ~TISOConvertProgressForm() override;
    std::uint32_t resultCode() const { return m_job.result; }
    bool cancelled() const { return m_job.cancel.load() != 0; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void build(const QString& caption, const QString& line);
    static void progress(void* self, std::uint64_t position, std::uint64_t maximum);
    void finish();
    void cancel();

    jobs::ConvertJob m_job;
    Work m_work;  // empty: the conversion of m_job
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    std::thread m_thread;
    std::atomic<int> m_shown {-1};
    bool m_running = false;
    bool m_started = false;
};

// The layout every job's progress window shares: the disc icon and a line
// of text, the gauge ("ExtractProgressBar", 0..1000) and "Cancel".
void BuildProgressWindow(QDialog& window, const QString& text, QProgressBar*& bar, QPushButton*& cancel);

// The command: converter window, progress window, error box.
void RunConverter(jobs::ConvertKind kind, const QString& imageOpenFilter, QWidget* parent);

}  // namespace orv::ui
