#pragma once

// Texts and icons shared by the windows: every numbered message goes
// through the engine's one lookup, so language files can replace it.

#include <QIcon>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <utility>

class QFileSystemModel;
class QObject;
class QTreeView;
class QWidget;

namespace orv::ui {

// The text of message `number`, English default given.
QString Msg(int number, const char* english);
// Message with its "%s" replaced by `value`.
QString MsgArg(int number, const char* english, const QString& value);
// `text` with its first `token` ("%d", "%s") replaced by `value`.
QString FillFirst(QString text, const char* token, const QString& value);
// Texts a window shows now and then (messages, dialog titles), kept as
// its dynamic properties from the start so that a language file can replace
// them by name; OwnText reads one back (empty when never declared), with
// each "\n" in it as a line break.
void DeclareTexts(QObject* owner, std::initializer_list<std::pair<const char*, const char*>> texts);
QString OwnText(const QObject* owner, const char* name);
// The message text of an engine result code.
QString ResultText(std::uint32_t code);
// 1234567 -> "1,234,567" (no locale).
QString GroupThousands(std::uint64_t value);
// A Windows-style filter "Text|*.X|Text2|*.*" as a Qt file-dialog filter.
QString DialogFilter(const QString& windowsFilter);
// The theme's icon, or the style's standard icon when the theme has none.
QIcon ThemeIcon(const char* name, int standardPixmap);
// Expands a folder tree over the local file system down to `path` and selects it.
void RevealFolder(QTreeView* tree, QFileSystemModel* model, const QString& path);
// An error box with the caption message 2 "ERROR".
void ShowErrorBox(QWidget* parent, const QString& text);
// What an extraction left alone: the existing files not overwritten.
QString SkippedFilesText(const QStringList& paths);
// The extraction's failures and left-out items, for a message box.
QString ProblemsText(const QStringList& lines);

}  // namespace orv::ui
