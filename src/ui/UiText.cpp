/*
 * Formats the texts and picks the icons the windows show. Numbered messages go through
 * orv::MessageText with an English default. The fill-in helpers replace one placeholder at a time.
 * The other helpers turn numbers, file filters and result codes into display strings, reveal a
 * folder in a file-system tree and build the summaries an extraction shows.
 */
#include "ui/UiText.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QTimer>
#include <QTreeView>
#include <QMessageBox>
#include <QStringList>
#include <QStyle>

#include "diskimage/DIResult.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"

namespace orv::ui {

QString Msg(int number, const char* english) {
    return QString::fromStdString(orv::MessageText(number, english));
}

// Only the first "%s" is replaced; a text without one comes back unchanged.
QString MsgArg(int number, const char* english, const QString& value) {
    QString text = Msg(number, english);
    int at = text.indexOf(QLatin1String("%s"));
    if (at >= 0) text.replace(at, 2, value);
    return text;
}

// The replacement always covers two characters, which fits the two-character tokens "%d" and "%s";
// a text without the token comes back unchanged.
QString FillFirst(QString text, const char* token, const QString& value) {
    int at = text.indexOf(QLatin1String(token));
    if (at >= 0) text.replace(at, 2, value);
    return text;
}

void DeclareTexts(QObject* owner, std::initializer_list<std::pair<const char*, const char*>> texts) {
    for (const auto& [name, english] : texts) owner->setProperty(name, QString::fromUtf8(english));
}

QString OwnText(const QObject* owner, const char* name) {
    // A language file's line cannot hold a line break, so "\n" stands for one.
    return owner->property(name).toString().replace(QLatin1String("\\n"), QLatin1String("\n"));
}

QString ResultText(std::uint32_t code) {
    // The disk-image codes have fixed texts that no language file replaces.
    if (code >= orv::code(diskimage::kDIOpenFailed) && code <= orv::code(diskimage::kDINotFound))
        return QString::fromStdString(orv::ErrorText(code));
    // Every other code is mapped to a message number so a language file can replace its text, with
    // ErrorText's English as the default.
    return QString::fromStdString(orv::MessageText(orv::ResultMessageNumber(code), orv::ErrorText(code).c_str()));
}

QString GroupThousands(std::uint64_t value) {
    QString digits = QString::number(value);
    // Commas go in from the right every three digits and stop before the front: "1234567" has 7
    // characters, so commas go in at 4 and then at 1, giving "1,234,567"; values under 1000 get
    // none.
    for (int at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
    return digits;
}

QString DialogFilter(const QString& windowsFilter) {
    const QStringList parts = windowsFilter.split(QLatin1Char('|'));
    QStringList filters;
    // The parts alternate between label and pattern list, so the loop takes them in pairs and
    // drops a trailing label that has no patterns; "Video File(*.MPG)|*.MPG" gives "Video File
    // (*.MPG *.mpg)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        // File names on Linux are case-sensitive: offer both spellings.
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'))) {
            patterns << p;
            if (p.toLower() != p) patterns << p.toLower();
        }
        QString label = parts[i];
        int paren = label.indexOf(QLatin1Char('('));
        // The label's own "(...)" is cut off because the patterns are appended again in Qt's form.
        if (paren > 0) label = label.left(paren).trimmed();
        filters << QStringLiteral("%1 (%2)").arg(label, patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

QIcon ThemeIcon(const char* name, int standardPixmap) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    // The integer is cast to QStyle::StandardPixmap, so callers pass a QStyle enum value.
    if (icon.isNull()) icon = QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(standardPixmap));
    return icon;
}

void RevealFolder(QTreeView* tree, QFileSystemModel* model, const QString& path) {
    QModelIndex index = model->index(path);
    if (!index.isValid()) return;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) tree->expand(p);
    tree->setCurrentIndex(index);
    // The model fills folders in the background: scroll once rows exist.
    QPersistentModelIndex target(index);
    // The persistent index follows rows that move while the model loads and is checked again
    // because the folder may be gone after the delay; with the tree as its context, the timer's
    // call is dropped if the tree is destroyed first.
    QTimer::singleShot(200, tree, [tree, target] {
        if (target.isValid()) tree->scrollTo(target, QAbstractItemView::PositionAtCenter);
    });
}

void ShowErrorBox(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, Msg(2, "ERROR"), text);
}

}  // namespace orv::ui

namespace orv::ui {

// Only the first 20 paths are listed, with "..." after them when there are more; the count in the
// heading is the full number.
QString SkippedFilesText(const QStringList& paths) {
    constexpr int kShown = 20;  // a long list would not fit a message box
    QString text = Msg(1051, "%d existing files were not overwritten:");
    text = FillFirst(text, "%d", QString::number(paths.size()));
    for (int i = 0; i < paths.size() && i < kShown; ++i) text += QLatin1Char('\n') + paths[i];
    if (paths.size() > kShown) text += QStringLiteral("\n...");
    return text;
}

// The same layout as SkippedFilesText, under message 1056.
QString ProblemsText(const QStringList& lines) {
    constexpr int kShown = 20;
    QString text = Msg(1056, "%d items could not be extracted or were left out:");
    text = FillFirst(text, "%d", QString::number(lines.size()));
    for (int i = 0; i < lines.size() && i < kShown; ++i) text += QLatin1Char('\n') + lines[i];
    if (lines.size() > kShown) text += QStringLiteral("\n...");
    return text;
}

}  // namespace orv::ui
