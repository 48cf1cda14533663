/*
 * Keeps the user's settings in QSettings and makes this run's temporary folder. Every value is
 * checked on reading, so a missing or non-numeric entry leaves its optional field unset instead of
 * becoming zero. Lower bounds are applied on load, and fitTo and BoundedPaneSize then clamp the
 * geometry to the real screen or splitter. The reopen list keeps its order through numbered keys
 * in one group.
 */
#include "ui/AppSettings.h"

#include <QDateTime>
#include <QDir>
#include <algorithm>

#include "writer/Floppy.h"

namespace orv::ui {

void ReopenList::add(const QString& fileName) {
    // Removing any earlier copy first moves a reopened file to the top instead of listing it
    // twice; the list is then cut to kMaxEntries.
    m_entries.removeAll(fileName);
    m_entries.prepend(fileName);
    while (m_entries.size() > kMaxEntries) m_entries.removeLast();
}

void ReopenList::load(QSettings& settings) {
    m_entries.clear();
    settings.beginGroup(QStringLiteral("Reopen"));
    for (int i = 0; i < kMaxEntries; ++i) {
        QVariant v = settings.value(QString::number(i));
        // Reading stops at the first missing key, so entries after a gap are not loaded.
        if (!v.isValid()) break;
        m_entries << v.toString();
    }
    settings.endGroup();
}

void ReopenList::save(QSettings& settings) const {
    settings.beginGroup(QStringLiteral("Reopen"));
    // All ten keys are cleared first, so a shorter list leaves no stale higher-numbered entries
    // behind.
    for (int i = 0; i < kMaxEntries; ++i) settings.remove(QString::number(i));
    for (int i = 0; i < m_entries.size(); ++i) settings.setValue(QString::number(i), m_entries[i]);
    settings.endGroup();
}

static std::optional<int> readInt(QSettings& s, const char* key, std::optional<int> lower = std::nullopt) {
    QVariant v = s.value(QString::fromLatin1(key));
    bool ok = false;
    int n = v.toInt(&ok);
    // A value that is present but not a number counts as missing. A number below `lower` is raised
    // to it: a stored width of 40 with lower 100 gives 100.
    if (!v.isValid() || !ok) return std::nullopt;
    return lower && n < *lower ? *lower : n;
}

static std::optional<bool> readBool(QSettings& s, const char* key) {
    std::optional<int> n = readInt(s, key);
    // Any non-zero number reads as true; a missing or non-numeric value stays unset.
    return n ? std::optional<bool>(*n != 0) : std::nullopt;
}

WindowLayout WindowLayout::load(QSettings& s) {
    WindowLayout l;
    l.left = readInt(s, "Main_Left");
    l.top = readInt(s, "Main_Top");
    l.width = readInt(s, "Main_Width", 100);
    l.height = readInt(s, "Main_Height", 100);
    l.explorerHeight = readInt(s, "WEViewerGroup", 30);
    l.dataTreeWidth = readInt(s, "PTGroup5", 30);
    l.diskTreeWidth = readInt(s, "PTGroup9", 30);
    l.explorerTreeWidth = readInt(s, "PTGroup3", 30);
    l.explorerVisible = readBool(s, "we_visible");
    l.toolbarVisible = readBool(s, "toolbar_visible");
    l.maximized = readBool(s, "Main_Maximized");
    return l;
}

void WindowLayout::save(QSettings& s) const {
    auto put = [&](const char* key, const auto& value) {
        // Unset values are skipped, so whatever the settings already hold is kept. Bools are
        // written as 0 or 1, which readBool reads back.
        if (value) s.setValue(QString::fromLatin1(key), static_cast<int>(*value));
    };
    put("Main_Left", left);
    put("Main_Top", top);
    put("Main_Width", width);
    put("Main_Height", height);
    put("WEViewerGroup", explorerHeight);
    put("PTGroup5", dataTreeWidth);
    put("PTGroup9", diskTreeWidth);
    put("PTGroup3", explorerTreeWidth);
    put("we_visible", explorerVisible);
    put("toolbar_visible", toolbarVisible);
    put("Main_Maximized", maximized);
}

QString LoadFloppyDevice(QSettings& settings) {
    const QString device = settings.value(QStringLiteral("FloppyDevice")).toString();
    // An empty or missing value falls back to the writer's default device.
    return device.isEmpty() ? QString::fromLatin1(writer::kDefaultFloppyDevice) : device;
}

void SaveFloppyDevice(QSettings& settings, const QString& device) {
    settings.setValue(QStringLiteral("FloppyDevice"), device);
}

void WindowLayout::fitTo(const QRect& screen) {
    if (!screen.isValid()) return;
    // The lower bound is capped at the screen size so that clamp never gets a low above its high:
    // on a 400-pixel-wide screen, a width of 900 becomes 400.
    if (width) width = std::clamp(*width, std::min(kMinWindowWidth, screen.width()), screen.width());
    if (height) height = std::clamp(*height, std::min(kMinWindowHeight, screen.height()), screen.height());
    // A window with no stored size is placed as if it had the minimum size.
    const int w = width.value_or(kMinWindowWidth), h = height.value_or(kMinWindowHeight);
    // The upper bound keeps the right edge on the screen, and std::max stops it from falling below
    // screen.left() for a window as wide as the screen. With a screen of 0..1919, w 800 and left
    // 1500, left becomes 1120.
    if (left) left = std::clamp(*left, screen.left(), std::max(screen.left(), screen.right() + 1 - w));
    if (top) top = std::clamp(*top, screen.top(), std::max(screen.top(), screen.bottom() + 1 - h));
}

int BoundedPaneSize(int wanted, int total) {
    // With no known total, the wanted size is only raised to kMinPane.
    if (total <= 0) return std::max(wanted, kMinPane);
    // A splitter too small for two panes of kMinPane shares it evenly.
    const int low = std::min(kMinPane, total / 2);
    // With total 200, low is 100 and the range is [100, 100], so both panes get 100. With total
    // 1000 and wanted 950, the result is 880.
    return std::clamp(wanted, low, std::max(low, total - low));
}

bool LoadNewImageRockRidge(QSettings& s) { return s.value(QStringLiteral("NewImageRockRidge"), true).toBool(); }

void SaveNewImageRockRidge(QSettings& s, bool on) { s.setValue(QStringLiteral("NewImageRockRidge"), on); }

TempFolder TempFolder::create() {
    const QString base = QDir::tempPath();
    // The millisecond time is multiplied by 10000 so that the per-attempt increments stay apart
    // from the next millisecond's stamps. The stamp is printed as two 8-digit hex halves.
    quint64 stamp = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch()) * 10000;
    for (int attempt = 0; attempt < 16; ++attempt, ++stamp) {
        const QString hex = QStringLiteral("%1%2")
                                .arg(static_cast<quint32>(stamp >> 32), 8, 16, QLatin1Char('0'))
                                .arg(static_cast<quint32>(stamp), 8, 16, QLatin1Char('0'));
        const QString name = QStringLiteral("Orvanta_") + hex.toUpper();
        // mkdir fails on an existing folder, so another run's folder is never shared.
        if (QDir(base).mkdir(name)) return {base + QLatin1Char('/') + name, true};
    }
    // The fallback is marked not owned, so remove() leaves the system's temporary folder alone.
    return {base, false};
}

void TempFolder::remove() const {
    // Only a folder this run created is deleted, together with its contents.
    if (owned && !path.isEmpty()) QDir(path).removeRecursively();
}

}  // namespace orv::ui
