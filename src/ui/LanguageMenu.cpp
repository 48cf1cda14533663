/*
 * Maps a fixed table of language rows to built-in language files, loads the chosen file and pushes
 * its texts into Qt windows through LanguageTarget adapters. ApplyLanguageToWindow first names
 * unnamed controls after their captions, then hands the language a QtTarget for the window; the
 * language walks controls, combo rows and header columns through SetProperty, Child,
 * ObjectProperty and Item. Each text write is checked against the English reference file and a
 * dynamic property holding the last applied text, so texts the window filled in itself stay.
 * LanguageManager owns the loaded language, builds the exclusive Language menu, stores menu
 * choices in QSettings and applies the language to each named window when it is shown.
 */
#include "ui/LanguageMenu.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QAbstractButton>
#include <QActionGroup>
#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>
#include <QToolButton>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaProperty>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QUrl>
#include <QWidget>
#include <optional>

#include "isodoc/Messages.h"
#include "ui/LanguageFiles.h"
#include "ui/UiText.h"

namespace orv::ui {

// A function-local static is built on first call and shared afterwards. The row order is also the
// menu order and the action order, and row 0 is English, which englishReference loads as the guard
// reference.
const std::array<LanguageRow, kLanguageRows>& LanguageRows() {
    static const std::array<LanguageRow, kLanguageRows> rows{{
        {"English", 160, "English.lng"},
        {"Chinese (Simplified)", 161, "ChineseSimplified.lng"},
        {"Chinese (Traditional)", 162, "ChineseTraditional.lng"},
        {"French", 170, "French.lng"},
        {"German", 175, "German.lng"},
        {"Danish", 163, "Danish.lng"},
        {"Portuguese", 164, "Portuguese.lng"},
        {"Swedish", 165, "Swedish.lng"},
        {"Norwegian", 166, "Norwegian.lng"},
        {"Dutch", 167, "Dutch.lng"},
        {"Spanish", 168, "Spanish.lng"},
        {"Hungarian", 169, "Hungarian.lng"},
        {"Russian", 171, "Russian.lng"},
        {"Italian", 172, "Italian.lng"},
        {"Albanian", 173, "Albanian.lng"},
        {"Korea", 174, "Korean.lng"},
    }};
    return rows;
}

// Compares the trimmed name against every row's stored name, ignoring case, so " german " finds
// row 4. "Korean" is accepted as an alias for the last row, whose stored name is "Korea".
int FindLanguageRow(const QString& name) {
    const QString wanted = name.trimmed();
    for (int i = 0; i < kLanguageRows; ++i)
        if (wanted.compare(QLatin1String(LanguageRows()[i].name), Qt::CaseInsensitive) == 0) return i;
    if (wanted.compare(QLatin1String("Korean"), Qt::CaseInsensitive) == 0) return kLanguageRows - 1;
    return -1;
}

// Out-of-range rows and files EmbeddedLanguageFile does not have both give an empty array, which
// choose treats as nothing to load.
QByteArray LanguageFileBytes(int row) {
    if (row < 0 || row >= kLanguageRows) return {};
    const std::string_view bytes = EmbeddedLanguageFile(LanguageRows()[row].file);
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString LanguageMenuText(int row) {
    // The row keeps the stored name "Korea"; the menu names the language.
    if (row == kLanguageRows - 1) return QStringLiteral("Korean");
    return QLatin1String(LanguageRows()[row].name);
}

namespace {

// Prefix of the dynamic properties that remember the text a language last wrote. For example,
// "text" on a control is recorded under "_orvLang_text" and column 2 of a header under
// "_orvLang_column2".
const char* const kAppliedPrefix = "_orvLang_";

// The tab widget that shows `page` as one of its tabs, or null.
QTabWidget* tabsOf(QWidget* page) {
    // A QTabWidget keeps its pages inside an internal stacked widget, so the tab widget is the
    // page's grandparent. indexOf confirms the page really is one of its tabs.
    QWidget* stack = page ? page->parentWidget() : nullptr;
    auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
    return tabs && tabs->indexOf(page) >= 0 ? tabs : nullptr;
}

// Converts the file's value to a QVariant: a string becomes a QString, an int32 becomes an int,
// and anything else is read as the double alternative.
QVariant toVariant(const LanguageValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return QString::fromStdString(*s);
    if (const auto* i = std::get_if<std::int32_t>(&v)) return QVariant(static_cast<int>(*i));
    return QVariant(std::get<double>(v));
}

// The English text of property `name` in `english`, if it has one.
std::optional<QString> englishText(const VeltoMultiObj* english, const std::string& name) {
    if (!english) return std::nullopt;
    const VeltoMultiProperty* p = english->FindProperty(name);
    if (!p) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&p->Value())) return QString::fromStdString(*s);
    return std::nullopt;
}

// Whether a text may be replaced: it shows the English caption, or what a
// language put there last; anything else the window filled in itself.
bool mayReplace(const QString& current, const std::optional<QString>& english, const QVariant& lastApplied) {
    // Without an English reference, every text may be replaced. Example: English "Open" is shown,
    // so German "Öffnen" replaces it and is recorded; a later French file may replace "Öffnen"
    // because it matches the record; "disk.iso", set by the window, matches neither and stays.
    if (!english) return true;
    return current == *english || (lastApplied.isValid() && current == lastApplied.toString());
}

// Null in, null out, so a missing English section simply turns off the guard for everything below
// it.
const VeltoMultiObj* englishChild(const VeltoMultiObj* english, const std::string& name) {
    return english ? english->FindObject(name) : nullptr;
}

// One column of a list's header.
class ColumnTarget : public LanguageTarget {
public:
    // Addresses one horizontal header section by index. `english` is the matching column object of
    // the English file, or null.
    ColumnTarget(QHeaderView* header, int index, const VeltoMultiObj* english)
        : m_header(header), m_index(index), m_english(english) {}
    void SetProperty(const std::string& name, const LanguageValue& value) override {
        // A width is applied as a section resize without any guard; non-integer widths are
        // ignored.
        if (name == "width") {
            if (const auto* w = std::get_if<std::int32_t>(&value)) m_header->resizeSection(m_index, *w);
            return;
        }
        if (name != "text" && name != "title" && name != "caption") return;
        QAbstractItemModel* model = m_header->model();
        const auto* text = std::get_if<std::string>(&value);
        if (!model || !text) return;
        const QString current = model->headerData(m_index, Qt::Horizontal).toString();
        const QByteArray key = QByteArray(kAppliedPrefix) + "column" + QByteArray::number(m_index);
        if (!mayReplace(current, englishText(m_english, name), m_header->property(key.constData()))) return;
        const QString t = QString::fromStdString(*text);
        // The applied text is recorded only when the model accepts the header change, so a model
        // that refuses it leaves no record behind.
        if (model->setHeaderData(m_index, Qt::Horizontal, t)) m_header->setProperty(key.constData(), t);
    }
    std::unique_ptr<LanguageTarget> Child(const std::string&) override { return nullptr; }
    std::unique_ptr<LanguageTarget> ObjectProperty(const std::string&) override { return nullptr; }

private:
    QHeaderView* m_header;
    int m_index;
    const VeltoMultiObj* m_english;
};

// One row of a choice box.
class ComboItemTarget : public LanguageTarget {
public:
    // Addresses one row of `box` by index; only the "text" property is handled.
    ComboItemTarget(QComboBox* box, int index, const VeltoMultiObj* english)
        : m_box(box), m_index(index), m_english(english) {}
    void SetProperty(const std::string& name, const LanguageValue& value) override {
        const auto* text = std::get_if<std::string>(&value);
        if (name != "text" || !text) return;
        const QByteArray key = QByteArray(kAppliedPrefix) + "item" + QByteArray::number(m_index);
        if (!mayReplace(m_box->itemText(m_index), englishText(m_english, name), m_box->property(key.constData())))
            return;
        const QString t = QString::fromStdString(*text);
        m_box->setItemText(m_index, t);
        m_box->setProperty(key.constData(), t);
    }
    std::unique_ptr<LanguageTarget> Child(const std::string&) override { return nullptr; }
    std::unique_ptr<LanguageTarget> ObjectProperty(const std::string&) override { return nullptr; }

private:
    QComboBox* m_box;
    int m_index;
    const VeltoMultiObj* m_english;
};

// A collection addressed by index: a list's columns or a choice box's rows.
template <class Owner, class Member>
class CollectionTarget : public LanguageTarget {
public:
    // `count` is taken when the collection target is created, and ItemCount reports that number
    // rather than the live count.
    CollectionTarget(Owner* owner, int count, const VeltoMultiObj* english)
        : m_owner(owner), m_count(count), m_english(english) {}
    void SetProperty(const std::string&, const LanguageValue&) override {}
    std::unique_ptr<LanguageTarget> Child(const std::string&) override { return nullptr; }
    std::unique_ptr<LanguageTarget> ObjectProperty(const std::string&) override { return nullptr; }
    int ItemCount() const override { return m_count; }
    std::unique_ptr<LanguageTarget> Item(int index) override {
        // The English counterpart of an item is the child named by its decimal index, so item 2 is
        // looked up as "2".
        return std::make_unique<Member>(m_owner, index, englishChild(m_english, std::to_string(index)));
    }

private:
    Owner* m_owner;
    int m_count;
    const VeltoMultiObj* m_english;
};

// A control found by name below `root`, not looking inside other windows
// (dialogs parented to the main window); menus are popups but belong to it.
QObject* findComponent(QObject* root, const QString& name) {
    // Direct children are checked before descending, so a matching name near `root` wins over a
    // deeper one. The recursion then goes depth-first in child order.
    for (QObject* c : root->children()) {
        if (c->objectName() == name) return c;
    }
    for (QObject* c : root->children()) {
        auto* w = qobject_cast<QWidget*>(c);
        // Top-level windows such as dialogs have their own sections and are skipped, but popup
        // menus are searched because they belong to this window.
        if (w && w->isWindow() && !qobject_cast<QMenu*>(w)) continue;
        if (QObject* found = findComponent(c, name)) return found;
    }
    return nullptr;
}

class QtTarget : public LanguageTarget {
public:
    // Wraps any QObject of a window. `english` is the object's counterpart in the English file,
    // used only to guard texts.
    QtTarget(QObject* object, const VeltoMultiObj* english) : m_object(object), m_english(english) {}

    void SetProperty(const std::string& name, const LanguageValue& value) override {
        auto* widget = qobject_cast<QWidget*>(m_object);
        const auto* number = std::get_if<std::int32_t>(&value);
        // Qt's geometry properties are read-only; size them the way a designer would.
        if (widget && number && (name == "width" || name == "height")) {
            // Each dimension is resized separately, keeping the other one as it is.
            if (name == "width") widget->resize(*number, widget->height());
            else widget->resize(widget->width(), *number);
            return;
        }
        // A tab's title belongs to its tab widget; the file names it on the page.
        if (name == "tabText") {
            const auto* text = std::get_if<std::string>(&value);
            QTabWidget* tabs = tabsOf(widget);
            if (!text || !tabs) return;
            const int at = tabs->indexOf(widget);
            const QByteArray key = QByteArray(kAppliedPrefix) + "tabText";
            if (!mayReplace(tabs->tabText(at), englishText(m_english, name), m_object->property(key.constData())))
                return;
            tabs->setTabText(at, QString::fromStdString(*text));
            // The record is read back from the tab widget, so it holds exactly what the tab now
            // shows.
            m_object->setProperty(key.constData(), tabs->tabText(at));
            return;
        }
        const QMetaObject* meta = m_object->metaObject();
        const int index = meta->indexOfProperty(name.c_str());
        const QByteArray key = QByteArray(kAppliedPrefix) + name.c_str();
        if (index < 0) {
            // A text the window declared as its own (DeclareTexts).
            const auto* text = std::get_if<std::string>(&value);
            // Only dynamic properties the object already has are written; an unknown name in the
            // file creates nothing.
            if (!text || !m_object->dynamicPropertyNames().contains(QByteArray(name.c_str()))) return;
            const QString t = QString::fromStdString(*text);
            if (!mayReplace(m_object->property(name.c_str()).toString(), englishText(m_english, name),
                            m_object->property(key.constData())))
                return;
            m_object->setProperty(name.c_str(), t);
            m_object->setProperty(key.constData(), t);
            return;
        }
        QMetaProperty prop = meta->property(index);
        if (!prop.isWritable()) return;
        QVariant v = toVariant(value);
        // Only string-to-string writes are guarded; numbers and other values are written directly,
        // and a failed write is ignored.
        if (v.typeId() == QMetaType::QString && prop.metaType().id() == QMetaType::QString) {
            const QString current = prop.read(m_object).toString();
            if (!mayReplace(current, englishText(m_english, name), m_object->property(key.constData()))) return;
            // Recorded only after a successful write, so a failed write never counts as the
            // language's text.
            if (prop.write(m_object, v)) m_object->setProperty(key.constData(), v);
            return;
        }
        prop.write(m_object, v);
    }

    std::unique_ptr<LanguageTarget> Child(const std::string& name) override {
        QObject* c = findComponent(m_object, QString::fromStdString(name));
        if (!c) return nullptr;
        // A name not found below this object ends the walk for that entry by returning null.
        return std::make_unique<QtTarget>(c, englishChild(m_english, name));
    }

    std::unique_ptr<LanguageTarget> ObjectProperty(const std::string& name) override {
        // "Items" is accepted only on combo boxes, and "Columns" on a header view or on a tree or
        // table view, which use their horizontal header. Any other name gives null.
        if (name == "Items") {
            auto* box = qobject_cast<QComboBox*>(m_object);
            if (!box) return nullptr;
            return std::make_unique<CollectionTarget<QComboBox, ComboItemTarget>>(box, box->count(),
                                                                                  englishChild(m_english, name));
        }
        if (name != "Columns") return nullptr;
        QHeaderView* header = qobject_cast<QHeaderView*>(m_object);
        // Tree and table views replace a header found by the first cast; a plain QHeaderView keeps
        // itself.
        if (auto* tree = qobject_cast<QTreeView*>(m_object)) header = tree->header();
        if (auto* table = qobject_cast<QTableView*>(m_object)) header = table->horizontalHeader();
        if (!header) return nullptr;
        return std::make_unique<CollectionTarget<QHeaderView, ColumnTarget>>(header, header->count(),
                                                                             englishChild(m_english, name));
    }

private:
    QObject* m_object;
    const VeltoMultiObj* m_english;
};

// Most recently constructed manager; cleared by its destructor only while it is still the current
// one.
LanguageManager* g_current = nullptr;

// "Volume Label" -> "VolumeLabel": the words of a caption as a name.
QString nameFromText(const QString& text) {
    // Keeps ASCII letters and digits, capitalises the first one after any separator, and drops '&'
    // accelerator marks without splitting words. Example: "&Save as..." gives "SaveAs". Non-ASCII
    // letters act as separators.
    QString out;
    bool upper = true;
    for (QChar c : text) {
        if (c == QLatin1Char('&')) continue;
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            out += upper ? c.toUpper() : c;
            upper = false;
        } else {
            upper = true;
        }
        // Stops once 40 characters are collected, so generated names stay short.
        if (out.size() >= 40) break;
    }
    return out;
}

// `prefix` is an out-parameter set only for recognised kinds. Actions that are separators or open
// submenus give an empty caption and are left unnamed.
QString captionOf(QObject* o, const char*& prefix) {
    if (auto* a = qobject_cast<QAction*>(o)) {
        prefix = "Action_";
        return a->isSeparator() || a->menu() ? QString() : a->text();
    }
    if (auto* m = qobject_cast<QMenu*>(o)) {
        prefix = "Menu_";
        return m->title();
    }
    // Checked before QAbstractButton because QToolButton is one: a tool button driven by an action
    // is named through its action.
    if (auto* b = qobject_cast<QToolButton*>(o)) {
        if (b->defaultAction()) return {};  // follows its action
    }
    if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        prefix = "Button_";
        return b->text();
    }
    if (auto* l = qobject_cast<QLabel*>(o)) {
        prefix = "Label_";
        return l->text();
    }
    if (auto* g = qobject_cast<QGroupBox*>(o)) {
        prefix = "Group_";
        return g->title();
    }
    // Any other widget is named only when it is a tab page, after its tab's title.
    auto* page = qobject_cast<QWidget*>(o);
    if (QTabWidget* tabs = tabsOf(page)) {
        prefix = "Tab_";
        return tabs->tabText(tabs->indexOf(page));
    }
    return {};
}

// All existing names are gathered before any new name is made, so generated names cannot collide
// with later siblings. Unnamed objects are listed in depth-first order, skipping other windows but
// not menus.
void collectNames(QObject* root, QSet<QString>& names, QList<QObject*>& unnamed) {
    for (QObject* c : root->children()) {
        auto* w = qobject_cast<QWidget*>(c);
        if (w && w->isWindow() && !qobject_cast<QMenu*>(w)) continue;
        if (c->objectName().isEmpty()) unnamed << c;
        else names.insert(c->objectName());
        collectNames(c, names, unnamed);
    }
}

}  // namespace

// Objects get a name only once; on later calls they already have one, so their names stay fixed
// even after their captions are translated.
void NameUnnamedControls(QWidget* window) {
    if (!window) return;
    QSet<QString> names;
    QList<QObject*> unnamed;
    collectNames(window, names, unnamed);
    for (QObject* o : unnamed) {
        const char* prefix = "";
        const QString base = nameFromText(captionOf(o, prefix));
        // Requires two ASCII letters in a row, so captions like "1" or "A" are skipped.
        if (base.isEmpty() || !base.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")))) continue;
        QString name = QLatin1String(prefix) + base;
        // Duplicates get a counter starting at 2: two "Open" buttons become "Button_Open" and
        // "Button_Open_2".
        for (int n = 2; names.contains(name); ++n) name = QLatin1String(prefix) + base + QLatin1Char('_') + QString::number(n);
        names.insert(name);
        o->setObjectName(name);
    }
}

// Returns false without applying anything when there is no window or the language is not loaded.
bool ApplyLanguageToWindow(const VeltoMultiLanguage& language, const VeltoMultiLanguage* english, QWidget* window) {
    if (!window || !language.Loaded()) return false;
    NameUnnamedControls(window);
    const std::string name = window->objectName().toStdString();
    // The English section is looked up under the window's objectName, the same name the language
    // uses for its own section.
    QtTarget target(window, english ? english->Root().FindObject(name) : nullptr);
    return language.ApplyToWindow(name, target);
}

LanguageManager::LanguageManager(QObject* owner) : QObject(owner) {
    setObjectName(QStringLiteral("LanguageManager"));
    // The default error display uses whichever window is active when the error occurs.
    showError = [](const QString& text) { ShowErrorBox(QApplication::activeWindow(), text); };
    // An application-wide filter lets eventFilter see the Show event of every window, including
    // ones created later.
    qApp->installEventFilter(this);
    g_current = this;
}

// Message texts are reset only by the manager that is still current, so an older manager being
// destroyed does not wipe a newer one's texts.
LanguageManager::~LanguageManager() {
    if (g_current == this) {
        g_current = nullptr;
        orv::SetLanguageTexts({});
    }
}

LanguageManager* LanguageManager::current() { return g_current; }

const VeltoMultiLanguage* LanguageManager::englishReference() {
    // The English file is parsed once. If it fails to load, the object stays allocated and
    // unloaded, so it is not retried and null is returned, which turns the text guard off.
    if (!m_english) {
        m_english = std::make_unique<VeltoMultiLanguage>();
        const QByteArray bytes = LanguageFileBytes(0);
        m_english->Load(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    }
    return m_english->Loaded() ? m_english.get() : nullptr;
}

bool LanguageManager::loadBytes(const QByteArray& bytes) {
    // Parse into a fresh object first: a damaged file must not leave half a
    // language behind, and until it is known good the old texts stay.
    VeltoMultiLanguage parsed;
    // A failed parse clears the current language and the message texts and refreshes the menu
    // item, but does not reapply anything, so open windows keep the texts they show.
    if (!parsed.Load(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())))) {
        m_language.Clear();
        orv::SetLanguageTexts({});
        refreshMenuTexts();
        return false;
    }
    m_language = std::move(parsed);
    // Messages are installed before windows are reapplied, so Msg-based texts read during the
    // apply already use the new language.
    orv::SetLanguageTexts(m_language.Messages());
    applyToOpenWindows();
    refreshMenuTexts();
    return true;
}

bool LanguageManager::choose(int row, bool fromMenu) {
    if (row < 0 || row >= kLanguageRows) return false;
    const QByteArray bytes = LanguageFileBytes(row);
    // A missing built-in file returns false without showing an error and without touching the
    // current language.
    if (bytes.isEmpty()) return false;  // a missing file: nothing loaded, nothing shown
    if (!loadBytes(bytes)) {
        if (showError) showError(QStringLiteral("Failed to change language!"));
        return false;
    }
    m_row = row;
    // Checking the row's action keeps the menu in step when the choice comes from settings rather
    // than a click.
    if (QAction* a = rowAction(row)) a->setChecked(true);
    if (fromMenu) {
        QSettings settings;
        // The row's stored name is written, for example "Korea" for the last row, which
        // FindLanguageRow reads back.
        settings.setValue(QStringLiteral("Language"), QLatin1String(LanguageRows()[row].name));
    }
    return true;
}

bool LanguageManager::loadStored() {
    QSettings settings;
    const QVariant stored = settings.value(QStringLiteral("Language"));
    if (!stored.isValid()) return false;
    const int row = FindLanguageRow(stored.toString());
    // Passing false keeps a stored choice from being written again on startup.
    return row >= 0 && choose(row, false);
}

void LanguageManager::applyToOpenWindows() {
    if (!m_language.Loaded()) return;
    const VeltoMultiLanguage* english = englishReference();
    // Each top-level widget is offered the language; windows without a matching section just
    // report false.
    for (QWidget* w : QApplication::topLevelWidgets()) ApplyLanguageToWindow(m_language, english, w);
}

QAction* LanguageManager::rowAction(int row) const {
    // Actions were added to the group in row order, so the action index equals the row.
    if (!m_group || row < 0 || row >= m_group->actions().size()) return nullptr;
    return m_group->actions().at(row);
}

QMenu* LanguageManager::buildMenu(QWidget* menuParent) {
    m_menu = new QMenu(QStringLiteral("&Language"), menuParent);
    m_menu->setObjectName(QStringLiteral("Language1"));
    m_group = new QActionGroup(m_menu);
    // Exclusive, so checking one row's action unchecks the others.
    m_group->setExclusive(true);
    for (int row = 0; row < kLanguageRows; ++row) {
        QAction* a = m_menu->addAction(LanguageMenuText(row));
        a->setObjectName(QStringLiteral("LanguageRow%1").arg(row + 1));
        a->setCheckable(true);
        a->setChecked(row == 0);
        m_group->addAction(a);
        connect(a, &QAction::triggered, this, [this, row] { choose(row, true); });
    }
    m_menu->addSeparator();
    // Added without text; refreshMenuTexts fills it in now and after every language change.
    m_translate = m_menu->addAction(QString());
    m_translate->setObjectName(QStringLiteral("TranslateItem"));
    connect(m_translate, &QAction::triggered, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(kTranslationPage))); });
    refreshMenuTexts();
    return m_menu;
}

void LanguageManager::refreshMenuTexts() {
    if (!m_translate) return;
    // Msg supplies the loaded language's message when there is one, otherwise the English text
    // given here.
    m_translate->setText(Msg(80, "Help us translate Orvanta"));
    m_translate->setToolTip(
        Msg(81, "Translate Orvanta into your native language or update exist native language."));
    m_translate->setStatusTip(m_translate->toolTip());
}

bool LanguageManager::eventFilter(QObject* watched, QEvent* event) {
    // Each window gets the language before it first paints, whoever made it.
    if (event->type() == QEvent::Show && m_language.Loaded()) {
        auto* w = qobject_cast<QWidget*>(watched);
        // Only named top-level windows other than menus get applied, since the section is looked
        // up by objectName.
        if (w && w->isWindow() && !qobject_cast<QMenu*>(w) && !w->objectName().isEmpty())
            ApplyLanguageToWindow(m_language, englishReference(), w);
    }
    // The event is always passed on, so the filter never consumes it.
    return QObject::eventFilter(watched, event);
}

LanguageManager* InstallLanguage(QMainWindow* window, QMenu* before) {
    auto* manager = new LanguageManager(window);
    QMenu* menu = manager->buildMenu(window);
    if (before) window->menuBar()->insertMenu(before->menuAction(), menu);
    else window->menuBar()->addMenu(menu);
    // The menu is built before the stored language is loaded, so choose can check the stored row's
    // action.
    manager->loadStored();
    return manager;
}

}  // namespace orv::ui
