#pragma once

// What the program remembers between runs (QSettings, organisation
// "Orvanta") and the temporary folders of one run.

#include <QRect>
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
    // Keeps the window on the screen's free area, no larger than it and at
    // least kMinWindow: stored values may come from another screen or be damaged.
    void fitTo(const QRect& screen);
    static constexpr int kMinWindowWidth = 480, kMinWindowHeight = 360;
};

// A pane restored beside another in a splitter of `total` pixels: the first
// pane's size kept between kMinPane and what leaves the other kMinPane.
int BoundedPaneSize(int wanted, int total);
inline constexpr int kMinPane = 120;

// The floppy drive the boot floppy commands read and write (value
// "FloppyDevice"; /dev/fd0 when unset). A regular file may stand in for it.
QString LoadFloppyDevice(QSettings& settings);
void SaveFloppyDevice(QSettings& settings, const QString& device);

// Rock Ridge for new data images ("NewImageRockRidge"): on unless the user
// turned it off, since Linux users lose permissions, links and long names
// without it.
bool LoadNewImageRockRidge(QSettings& settings);
void SaveNewImageRockRidge(QSettings& settings, bool on);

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
