#pragma once

// What the program remembers between runs (QSettings, organisation
// "Orvanta") and the temporary folders of one run.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

namespace orv::ui {

// Recently opened files, most recent first, at most ten.
class ReopenList {
public:
    static constexpr int kMaxEntries = 10;
    void add(const QString& fileName);
    const QStringList& entries() const { return m_entries; }
    // Values "0", "1", ... of group "Reopen", read until one is missing.
    void load(QSettings& settings);
    // Removes "0" to "9" and writes the list in order.
    void save(QSettings& settings) const;

private:
    QStringList m_entries;
};

// The window layout values; a value missing from the settings stays unset
// and leaves the designed layout.
struct WindowLayout {
    std::optional<int> left, top, width, height;
    std::optional<int> explorerHeight;   // "WEViewerGroup"
    std::optional<int> dataTreeWidth;    // "PTGroup5"
    std::optional<int> diskTreeWidth;    // "PTGroup9"
    std::optional<int> explorerTreeWidth;  // "PTGroup3"
    std::optional<bool> explorerVisible, toolbarVisible, maximized;

    // Reads the values, raising each to its lower bound.
    static WindowLayout load(QSettings& settings);
    void save(QSettings& settings) const;
};

// A fresh folder "Orvanta_XXXXXXXXXXXXXXXX" under the system's temporary
// path, made from the current time; the temporary path itself when none
// could be created (and then never removed).
struct TempFolder {
    QString path;
    bool owned = false;
    static TempFolder create();
    // Removes the folder with its contents when this run created it.
    void remove() const;
};

}  // namespace orv::ui
