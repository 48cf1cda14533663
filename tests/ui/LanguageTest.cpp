// Language files: the parser's grammar and failures, applying a section to a
// real window, the Language menu and the sixteen built-in files.
#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTreeView>
#include <QtTest>
#include <set>

#include "isodoc/Messages.h"
#include "ui/VcdPage.h"
#include "ui/JobForms.h"
#include "ui/LanguageMenu.h"
#include "ui/TISOMakerForm.h"
#include "ui/UiText.h"
#include "ui/VeltoMultiLanguage.h"

using namespace orv::ui;
using Kind = VeltoMultiLanguage::ErrorKind;

namespace {

bool load(VeltoMultiLanguage& lang, const std::string& text) { return lang.Load(text); }

// Walks the path from the root: every name but the last is looked up as an object, and the last is
// looked up as a property of the object reached. Any missing step yields null. For example, {"a"}
// skips the loop and finds property a in the root. The list must hold at least one name.
const VeltoMultiProperty* propertyAt(const VeltoMultiLanguage& lang, std::initializer_list<const char*> path) {
    const VeltoMultiObj* obj = &lang.Root();
    auto it = path.begin();
    for (; std::next(it) != path.end(); ++it) {
        obj = obj ? obj->FindObject(*it) : nullptr;
    }
    return obj ? obj->FindProperty(*it) : nullptr;
}

// Writes the FF FE byte order mark, then each UTF-16 code unit low byte first. For example, 'Ö'
// (U+00D6) becomes D6 00 and ';' becomes 3B 00. Characters outside the basic plane are already
// surrogate pairs in QString, so each half is written as its own unit.
QByteArray utf16le(const QString& text) {
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out.append(static_cast<char>(c.unicode() & 0xFF));
        out.append(static_cast<char>(c.unicode() >> 8));
    }
    return out;
}

// A small window with a label, a button, an action, a group and a
// five-column list, named the way the language files address them.
struct SampleWindow {
    QWidget window;
    QLabel* label;
    QPushButton* button;
    QAction* action;
    QGroupBox* group;
    QTreeView* list;
    // Zero rows and five columns, so the column indices 0 to 4 exist and index 9 in kSampleSection
    // does not.
    QStandardItemModel model{0, 5};
    // Each object name matches a key in kSampleSection. The button sits inside the group, not
    // directly in the window, so applyToRealWindow also shows that nested controls are reached.
    SampleWindow() {
        window.setObjectName(QStringLiteral("SampleForm"));
        window.setWindowTitle(QStringLiteral("Sample"));
        label = new QLabel(QStringLiteral("Name:"), &window);
        label->setObjectName(QStringLiteral("NameLabel"));
        group = new QGroupBox(QStringLiteral("Options"), &window);
        group->setObjectName(QStringLiteral("OptionsGroup"));
        button = new QPushButton(QStringLiteral("OK"), group);
        button->setObjectName(QStringLiteral("OKButton"));
        action = new QAction(QStringLiteral("Open"), &window);
        action->setObjectName(QStringLiteral("OpenAction"));
        list = new QTreeView(&window);
        list->setObjectName(QStringLiteral("FileList"));
        model.setHorizontalHeaderLabels({"A", "B", "C", "D", "E"});
        list->setModel(&model);
    }
};

// Mixes double and single quotes, a trailing comment, an unknown property, an unknown control and
// a nested FileList object. FileList has a column beyond the model's five and a width. Load must
// still succeed, because unknown names are a matter for applying, not parsing.
const char* const kSampleSection =
    ";Test\n"
    ":+SampleForm\n"
    "  windowTitle = \"Beispiel\"\n"
    "  NameLabel.text = \"Name des Bildes:\"\n"
    "  OptionsGroup.title = 'Optionen'\n"
    "  OKButton.text = \"Gut\"\n"
    "  OKButton.toolTip = \"Schliesst\" ; comment\n"
    "  OpenAction.text = \"Öffnen\"\n"
    "  NameLabel.noSuchProperty = 3\n"
    "  Missing.text = \"none\"\n"
    "  :+FileList\n"
    "    Columns.0.text = \"Erste\"\n"
    "    Columns.4.text = \"Fünfte\"\n"
    "    Columns.9.text = \"Neunte\"\n"
    "    Columns.1.width = 77\n"
    "  :-\n"
    ":-\n";

}  // namespace

// QtTest runs these private slots in the order they are declared and calls cleanup after each one.
class LanguageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Points QStandardPaths at test locations. Removing the stored Language key makes the menu
        // start on row 0, which menuChoosesStoresAndReapplies checks.
        QStandardPaths::setTestModeEnabled(true);
        QSettings().remove(QStringLiteral("Language"));
    }
    // Clears the stored choice and hands SetLanguageTexts an empty value, so a language chosen in
    // one test does not leak into the next.
    void cleanup() {
        QSettings().remove(QStringLiteral("Language"));
        orv::SetLanguageTexts({});
    }

    void grammar_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("line");
        QTest::newRow("comments only") << ";English\n; more\n\n   ; indented\n" << true << 0 << 0;
        QTest::newRow("close first") << ":-\n" << false << 2 << 1;
        QTest::newRow("close too often") << ";x\n:+A\n:-\n:-\n" << false << 2 << 4;
        QTest::newRow("12abc") << ":+A\nx = 1\ny = 12abc\n" << false << 2 << 3;
        QTest::newRow("0x without digits") << "x = 0x\n" << false << 2 << 1;
        QTest::newRow("0xG") << "x = 0x1G\n" << false << 2 << 1;
        // 2147483648 is one past the largest 32-bit signed value. Hex up to 0xFFFFFFFF is accepted
        // (see values).
        QTest::newRow("decimal beyond 32 bits") << "x = 2147483648\n" << false << 2 << 1;
        QTest::newRow("1.x") << "x = 1.x\n" << false << 2 << 1;
        QTest::newRow("unterminated quote") << ":+A\nx = \"abc\n" << false << 2 << 2;
        // The backslash-quote does not close the string, so the line ends inside it.
        QTest::newRow("escaped quote only") << "x = 'ab\\'\n" << false << 2 << 1;
        QTest::newRow("no equals") << "x 5\n" << false << 2 << 1;
        QTest::newRow("no value") << "x =\n" << false << 2 << 1;
        QTest::newRow("junk after value") << "x = \"a\"b\n" << false << 2 << 1;
        QTest::newRow("junk after blank") << "x = 5 6\n" << false << 2 << 1;
        QTest::newRow("bad first char") << "#x = 5\n" << false << 2 << 1;
        QTest::newRow("open without name") << ":+\n" << false << 2 << 1;
        QTest::newRow("open name then junk") << ":+A-B\n" << false << 2 << 1;
        QTest::newRow("colon other") << ":x\n" << false << 2 << 1;
        QTest::newRow("property named like object") << ":+A\n:+B\n:-\nB = 1\n" << false << 2 << 4;
        QTest::newRow("path through property") << "A = 1\nA.B = 2\n" << false << 2 << 2;
        QTest::newRow("open a property") << "A = 1\n:+A\n" << false << 2 << 2;
        QTest::newRow("empty path step") << "A..B = 1\n" << false << 2 << 1;
        QTest::newRow("open with comment") << ":+A ; note\nx = 1\n:-\n" << true << 0 << 0;
        QTest::newRow("unclosed at end") << ":+A\n:+B\nx = 1\n" << true << 0 << 0;
        QTest::newRow("CR only lines") << ":+A\rx = 1\r:-\r:-\r" << false << 2 << 4;
        QTest::newRow("CRLF lines") << ":+A\r\nx = 1\r\n:-\r\n:-\r\n" << false << 2 << 4;
        QTest::newRow("line of 4096") << ("x = \"" + QString(4090, 'a') + "\"\n") << true << 0 << 0;
        QTest::newRow("line of 4097") << (";\n\nx = \"" + QString(4091, 'a') + "\"\n") << false << 1 << 3;
    }
    void grammar() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(int, kind);
        QFETCH(int, line);
        VeltoMultiLanguage lang;
        QCOMPARE(load(lang, text.toStdString()), ok);
        QCOMPARE(static_cast<int>(lang.Error()), kind);
        QCOMPARE(lang.Loaded(), ok);
        // After a failure the line is known, the tree is emptied, and GetText falls back to the
        // default it is given.
        if (!ok) {
            QCOMPARE(lang.Line(), line);
            QVERIFY(lang.Root().Children().empty());  // a failed load keeps nothing
            QCOMPARE(lang.GetText("0", "English"), std::string("English"));
        }
    }

    // A file with only comments still counts as loaded. GetText without a default then yields an
    // empty string, and the message table stays empty.
    void commentOnlyFileKeepsDefaults() {
        VeltoMultiLanguage lang;
        QVERIFY(load(lang, ";English\n"));
        QCOMPARE(lang.GetText("80", "Help us translate Orvanta"), std::string("Help us translate Orvanta"));
        QCOMPARE(lang.GetText("80"), std::string());
        QVERIFY(lang.Messages().empty());
    }

    // A hex prefix is accepted in either case. 0xFFFFFFFF keeps its 32 bits in an int32, which
    // reads as -1. A dot makes the value a double. Inside single quotes, \' does not end the
    // string and stays in the value as written. Double quotes may hold a single quote.
    void values() {
        VeltoMultiLanguage lang;
        QVERIFY(load(lang, "a = 0x1F\nb = 1.5\nc = 42\nd = 0XfF\ne = 0xFFFFFFFF\nf = 'it\\'s'\ng = \"a'b\"\n"));
        QCOMPARE(std::get<std::int32_t>(propertyAt(lang, {"a"})->Value()), 31);
        QCOMPARE(std::get<double>(propertyAt(lang, {"b"})->Value()), 1.5);
        QCOMPARE(std::get<std::int32_t>(propertyAt(lang, {"c"})->Value()), 42);
        QCOMPARE(std::get<std::int32_t>(propertyAt(lang, {"d"})->Value()), 255);
        QCOMPARE(std::get<std::int32_t>(propertyAt(lang, {"e"})->Value()), -1);
        QCOMPARE(std::get<std::string>(propertyAt(lang, {"f"})->Value()), std::string("it\\'s"));  // verbatim
        QCOMPARE(std::get<std::string>(propertyAt(lang, {"g"})->Value()), std::string("a'b"));
    }

    // The dotted path creates the objects One and Two on the way. Assigning the same path again
    // replaces the value rather than adding an entry, so Form and Two each keep a single child.
    void threeStepPathThenReplacement() {
        VeltoMultiLanguage lang;
        QVERIFY(load(lang, ":+Form\n  One.Two.Size = 12\n  One.Two.Size = \"twelve\"\n:-\n"));
        const VeltoMultiObj* form = lang.Root().FindObject("Form");
        QVERIFY(form);
        QCOMPARE(form->Children().size(), std::size_t{1});
        const VeltoMultiObj* two = form->FindObject("One")->FindObject("Two");
        QVERIFY(two);
        QCOMPARE(two->Children().size(), std::size_t{1});
        QCOMPARE(std::get<std::string>(two->FindProperty("Size")->Value()), std::string("twelve"));
    }

    // Opening A a second time adds to the same object, so the root has one child and A holds x, y
    // and List. Only the path step named Columns becomes a VeltoMultiColumns; its parent List
    // stays a plain object.
    void reopenedObjectsAndColumns() {
        VeltoMultiLanguage lang;
        QVERIFY(load(lang, ":+A\nx = 1\n:-\n:+A\ny = 2\nList.Columns.3.text = 'c'\n:-\n"));
        QCOMPARE(lang.Root().Children().size(), std::size_t{1});
        const VeltoMultiObj* a = lang.Root().FindObject("A");
        QCOMPARE(a->Children().size(), std::size_t{3});
        QVERIFY(dynamic_cast<const VeltoMultiColumns*>(a->FindObject("List")->FindObject("Columns")));
        QVERIFY(!dynamic_cast<const VeltoMultiColumns*>(a->FindObject("List")));
    }

    // kMaxDepth nested opens are accepted while left unclosed; one more fails as a syntax error. A
    // dotted path of 301 steps fails as well, so the bound also covers path steps. The same object
    // is reused, so a failing Load follows a successful one.
    void deepNestingIsBounded() {
        std::string deep;
        for (std::size_t i = 0; i < VeltoMultiLanguage::kMaxDepth; ++i) deep += ":+A\n";
        VeltoMultiLanguage lang;
        QVERIFY(load(lang, deep));
        QVERIFY(!load(lang, deep + ":+A\n"));
        QCOMPARE(lang.Error(), Kind::Syntax);
        std::string path = "A";
        for (int i = 0; i < 300; ++i) path += ".A";
        QVERIFY(!load(lang, path + " = 1\n"));
    }

    // In the Strings object, only string values under numeric names are messages. 7 holds a
    // number, so its lookup falls back, and x is not numeric. The table therefore holds two
    // entries, with 0 giving "Deutsch".
    void messagesTable() {
        VeltoMultiLanguage lang;
        QVERIFY(load(lang, ":+Strings\n  0 = \"Deutsch\"\n  80 = 'Hilf uns'\n  7 = 5\n  x = 'skip'\n:-\n"));
        QCOMPARE(lang.GetText("80", "Help"), std::string("Hilf uns"));
        QCOMPARE(lang.GetText("81", "Translate"), std::string("Translate"));
        QCOMPARE(lang.GetText("7", "Name"), std::string("Name"));  // not a text
        const auto table = lang.Messages();
        QCOMPARE(table.size(), std::size_t{2});
        QCOMPARE(table.at(0), std::string("Deutsch"));
    }

    void utf16TwinParsesAlike() {
        // Turns the sample into CRLF text and loads it once as UTF-8 bytes and once as UTF-16LE
        // with a byte order mark. Both must give the same texts on two fresh windows, including
        // the non-ASCII "Öffnen".
        const QString text = QString::fromUtf8(kSampleSection).replace(QLatin1String("\n"), QLatin1String("\r\n"));
        VeltoMultiLanguage eight, sixteen;
        QVERIFY(eight.Load(text.toStdString()));
        const QByteArray wide = utf16le(text);
        QVERIFY(sixteen.Load(std::string_view(wide.constData(), wide.size())));
        SampleWindow a, b;
        QVERIFY(ApplyLanguageToWindow(eight, nullptr, &a.window));
        QVERIFY(ApplyLanguageToWindow(sixteen, nullptr, &b.window));
        QCOMPARE(b.action->text(), QStringLiteral("Öffnen"));
        QCOMPARE(b.action->text(), a.action->text());
        QCOMPARE(b.label->text(), a.label->text());
        // A damaged UTF-16 file fails like its 8-bit twin, with the same line.
        VeltoMultiLanguage bad;
        const QByteArray broken = utf16le(QStringLiteral(";x\r\n:+A\r\nv = 1y\r\n"));
        QVERIFY(!bad.Load(std::string_view(broken.constData(), broken.size())));
        QCOMPARE(bad.Line(), 3);
    }

    void applyToRealWindow() {
        VeltoMultiLanguage lang;
        QVERIFY(lang.Load(kSampleSection));
        SampleWindow w;
        // The width is read before applying, so the later comparison with 77 shows that the file
        // changed it.
        const int width1 = w.list->header()->sectionSize(1);
        // Returns true even though the section names a property and a control that do not exist.
        QVERIFY(ApplyLanguageToWindow(lang, nullptr, &w.window));
        QCOMPARE(w.window.windowTitle(), QStringLiteral("Beispiel"));
        QCOMPARE(w.label->text(), QStringLiteral("Name des Bildes:"));
        QCOMPARE(w.group->title(), QStringLiteral("Optionen"));
        QCOMPARE(w.button->text(), QStringLiteral("Gut"));
        QCOMPARE(w.button->toolTip(), QStringLiteral("Schliesst"));
        QCOMPARE(w.model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Erste"));
        QCOMPARE(w.model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("Fünfte"));
        QCOMPARE(w.model.columnCount(), 5);  // column 9 of five is ignored
        QVERIFY(width1 != 77);
        QCOMPARE(w.list->header()->sectionSize(1), 77);
    }

    void tabTitles() {
        VeltoMultiLanguage english, german;
        // The English file is passed as the second argument. Its Tab_Name text "Name" equals the
        // first page's current title, and that page has no object name. The second page is
        // addressed by its object name DatePage.
        QVERIFY(english.Load(":+TabForm\n Tab_Name.tabText = 'Name'\n:-\n"));
        QVERIFY(german.Load(":+TabForm\n Tab_Name.tabText = 'Name und Ort'\n DatePage.tabText = 'Datum'\n:-\n"));
        QWidget window;
        window.setObjectName(QStringLiteral("TabForm"));
        auto* tabs = new QTabWidget(&window);
        tabs->addTab(new QWidget, QStringLiteral("Name"));  // named from its title when first applied
        auto* date = new QWidget;
        date->setObjectName(QStringLiteral("DatePage"));
        tabs->addTab(date, QStringLiteral("Date"));
        QVERIFY(ApplyLanguageToWindow(german, &english, &window));
        QCOMPARE(tabs->tabText(0), QStringLiteral("Name und Ort"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Datum"));
    }

    // Our own list models take the column titles of a language file too.
    void columnTitlesOfOurModels() {
        // Row 12 is Russian, as the menu test also uses. The window and list names match the
        // section and key that the built-in file uses for the track list.
        const QByteArray bytes = LanguageFileBytes(12);  // Russian
        VeltoMultiLanguage russian;
        QVERIFY(russian.Load(std::string_view(bytes.constData(), bytes.size())));
        QWidget window;
        window.setObjectName(QStringLiteral("ISOMakerForm"));
        auto* list = new QTreeView(&window);
        list->setObjectName(QStringLiteral("VCDTrackListView"));
        orv::ui::VcdTrackModel model;
        list->setModel(&model);
        // Before applying, the model supplies its own English title for column 2.
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Duration"));
        QVERIFY(ApplyLanguageToWindow(russian, nullptr, &window));
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Длительность"));
    }

    // A file with no section named after the window makes the call return false and leaves every
    // text as it was.
    void windowWithoutSectionKeepsTexts() {
        VeltoMultiLanguage lang;
        QVERIFY(lang.Load(":+OtherForm\n  NameLabel.text = 'x'\n:-\n"));
        SampleWindow w;
        QVERIFY(!ApplyLanguageToWindow(lang, nullptr, &w.window));
        QCOMPARE(w.label->text(), QStringLiteral("Name:"));
        QCOMPARE(w.window.windowTitle(), QStringLiteral("Sample"));
    }

    void filledInTextsStay() {
        // English names the caption; a label the window filled itself stays.
        VeltoMultiLanguage english, german, russian;
        QVERIFY(english.Load(":+SampleForm\n NameLabel.text = 'Name:'\n OKButton.text = 'OK'\n:-\n"));
        QVERIFY(german.Load(":+SampleForm\n NameLabel.text = 'Name:'\n OKButton.text = 'Gut'\n:-\n"));
        QVERIFY(russian.Load(":+SampleForm\n NameLabel.text = 'Имя:'\n OKButton.text = 'Хорошо'\n:-\n"));
        SampleWindow w;
        // The label now shows a text the program set itself, which equals none of the file texts.
        // Both applications keep it, while the button is changed each time, even when it shows
        // German rather than English. The return values are not checked here.
        w.label->setText(QStringLiteral("/tmp/disc.iso"));
        ApplyLanguageToWindow(german, &english, &w.window);
        QCOMPARE(w.button->text(), QStringLiteral("Gut"));
        ApplyLanguageToWindow(russian, &english, &w.window);
        QCOMPARE(w.button->text(), QStringLiteral("Хорошо"));  // replaces what German put there
        QCOMPARE(w.label->text(), QStringLiteral("/tmp/disc.iso"));
    }

    // Row 0 is the English file, and its message 0 is "English". Every row must load, begin with a
    // comment line, and hold every English key with the same kind. Each translation must also
    // differ from English in message 0 and in at least three quarters of the counted texts. For
    // example, with 100 counted texts, 24 equal ones pass and 25 fail, because 25 * 4 is not below
    // 100.
    void builtInFilesLoad() {
        VeltoMultiLanguage english;
        const QByteArray enBytes = LanguageFileBytes(0);
        QVERIFY(!enBytes.isEmpty());
        QVERIFY(english.Load(std::string_view(enBytes.constData(), enBytes.size())));
        QCOMPARE(english.GetText("0"), std::string("English"));
        for (int row = 0; row < kLanguageRows; ++row) {
            const QByteArray bytes = LanguageFileBytes(row);
            QVERIFY2(!bytes.isEmpty(), LanguageRows()[row].file);
            VeltoMultiLanguage lang;
            QVERIFY2(lang.Load(std::string_view(bytes.constData(), bytes.size())),
                     qPrintable(QStringLiteral("%1 line %2").arg(LanguageRows()[row].file).arg(lang.Line())));
            QVERIFY(bytes.startsWith(";"));
            QStringList missing;
            compareKeys(english.Root(), lang.Root(), QString(), missing);
            QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("%1 lacks %2").arg(LanguageRows()[row].file,
                                                                                   missing.join(QLatin1Char(' ')))));
            if (row != 0) {
                // Translated, not copied: most texts differ from the English ones.
                int same = 0, total = 0;
                countSame(english.Root(), lang.Root(), same, total);
                QVERIFY2(same * 4 < total, qPrintable(QStringLiteral("%1: %2 of %3 texts are English")
                                                          .arg(LanguageRows()[row].file)
                                                          .arg(same)
                                                          .arg(total)));
                QVERIFY(lang.GetText("0") != english.GetText("0"));
            }
        }
    }

    // English must define messages 0 to 85, except 76, and every number the sources look up. More
    // than 40 numbers must be found, which shows the source scan actually ran.
    void everyLookedUpMessageIsInEnglish() {
        const QByteArray bytes = LanguageFileBytes(0);
        VeltoMultiLanguage english;
        QVERIFY(english.Load(std::string_view(bytes.constData(), bytes.size())));
        QVERIFY(english.Strings());
        for (int n = 0; n <= 85; ++n)
            if (n != 76) QVERIFY2(english.Strings()->FindProperty(std::to_string(n)), qPrintable(QString::number(n)));
        const std::set<int> used = messagesLookedUp();
        QVERIFY(used.size() > 40);
        for (int n : used)
            QVERIFY2(english.Strings()->FindProperty(std::to_string(n)),
                     qPrintable(QStringLiteral("message %1 is missing from English.lng").arg(n)));
    }

    void rowsAndNames() {
        // Rows carry resource numbers. Name lookup ignores case ("german" finds row 4) and accepts
        // both "Korea" and "Korean" for row 15. An unknown name gives -1.
        QCOMPARE(LanguageRows()[0].resource, 160);
        QCOMPARE(LanguageRows()[4].resource, 175);
        QCOMPARE(FindLanguageRow(QStringLiteral("german")), 4);
        QCOMPARE(FindLanguageRow(QStringLiteral("Korea")), 15);
        QCOMPARE(FindLanguageRow(QStringLiteral("Korean")), 15);
        QCOMPARE(FindLanguageRow(QStringLiteral("Klingon")), -1);
        QCOMPARE(LanguageMenuText(15), QStringLiteral("Korean"));
    }

    void menuChoosesStoresAndReapplies() {
        TISOMakerForm form;
        LanguageManager* m = LanguageManager::current();
        QVERIFY(m);
        QMenu* menu = form.findChild<QMenu*>(QStringLiteral("Language1"));
        QVERIFY(menu);
        const auto actions = menu->actions();
        // One action per language row, then a separator, then the translate action.
        QCOMPARE(actions.size(), kLanguageRows + 2);
        QVERIFY(actions[kLanguageRows]->isSeparator());
        QAction* translate = actions[kLanguageRows + 1];
        QCOMPARE(translate->text(), QStringLiteral("Help us translate Orvanta"));
        QVERIFY(actions[0]->isChecked());
        QCOMPARE(actions[15]->text(), QStringLiteral("Korean"));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        // An open dialog is reached at once by a change of language.
        TISOOWQueryForm open(QStringLiteral("'a.txt' ..."), &form);
        open.show();
        auto* openYes = open.findChild<QAbstractButton*>(QStringLiteral("YesBtn"));
        QVERIFY(openYes);
        QCOMPARE(openYes->text(), QStringLiteral("&Yes"));
        // The German choice reaches the dialog that is already open before any further event is
        // processed.
        actions[4]->trigger();  // German
        QCOMPARE(openYes->text(), QStringLiteral("&Ja"));
        {
            // A window made later gets the language when it is first shown.
            TISOOWQueryForm later(QStringLiteral("'b.txt' ..."), &form);
            later.show();
            QCOMPARE(later.findChild<QAbstractButton*>(QStringLiteral("YesBtn"))->text(), QStringLiteral("&Ja"));
            QCOMPARE(later.windowTitle(), QStringLiteral("Überschreiben bestätigen"));
        }
        QCOMPARE(m->currentRow(), 4);
        QVERIFY(actions[4]->isChecked());
        // The stored value is the English name of the row, such as "German", not the row number.
        QCOMPARE(QSettings().value(QStringLiteral("Language")).toString(), QStringLiteral("German"));
        QCOMPARE(Msg(2, "ERROR"), QString::fromStdString(m->language().GetText("2")));
        QVERIFY(Msg(23, "Query") != QStringLiteral("Query"));
        // The translate action shows message 80 of the current language.
        QCOMPARE(translate->text(), QString::fromStdString(m->language().GetText("80")));
        QVERIFY(translate->text() != QStringLiteral("Help us translate Orvanta"));
        const QString germanTitle = menu->title();
        QVERIFY(germanTitle != QStringLiteral("&Language"));
        actions[12]->trigger();  // Russian
        QVERIFY(menu->title() != germanTitle);
        QCOMPARE(QSettings().value(QStringLiteral("Language")).toString(), QStringLiteral("Russian"));

        // A damaged file: the message, English lookups, texts left on screen.
        QStringList errors;
        m->showError = [&](const QString& t) { errors << t; };
        const QString russianTitle = menu->title();
        // The second ":-" closes more than is open, so the load fails. Lookups then fall back to
        // their English defaults, and texts already on screen, such as the Russian menu title,
        // stay.
        QVERIFY(!m->loadBytes(QByteArray(":+Strings\n 2 = 'x'\n:-\n:-\n")));
        QCOMPARE(Msg(2, "ERROR"), QStringLiteral("ERROR"));
        QCOMPARE(menu->title(), russianTitle);
        QVERIFY(!m->language().Loaded());

        actions[0]->trigger();  // back to English
        QCOMPARE(menu->title(), QStringLiteral("&Language"));
        QVERIFY(errors.isEmpty());
    }

    void storedLanguageAppliesAtStartUp() {
        // The lower-case short name "korea" is stored. Building the form must already select row
        // 15 and check its action, before the window is shown.
        QSettings().setValue(QStringLiteral("Language"), QStringLiteral("korea"));
        TISOMakerForm form;
        LanguageManager* m = LanguageManager::current();
        QCOMPARE(m->currentRow(), 15);
        QVERIFY(m->rowAction(15)->isChecked());
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(m->menu()->title() != QStringLiteral("&Language"));
        // Msg reads the same texts as the manager's language, so message 0 gives the Korean name
        // rather than the default.
        QCOMPARE(Msg(0, "English"), QString::fromStdString(m->language().GetText("0")));
        QVERIFY(Msg(0, "English") != QStringLiteral("English"));
    }

    void everyEnglishKeyReachesItsControl();
    void choiceRowsAndStatusTexts();
    void dumpWindows();
    void screenshots();

private:
    // Walks the English tree and records the dotted path (such as ".Strings.80") of each entry the
    // other file lacks or holds with another kind. It descends only into objects present on both
    // sides. Entries found only in the other file are not reported.
    static void compareKeys(const VeltoMultiObj& en, const VeltoMultiObj& other, const QString& path,
                            QStringList& missing) {
        for (const auto& c : en.Children()) {
            const QString here = path + QLatin1Char('.') + QString::fromStdString(c->Name());
            const VeltoMultiEntry* o = other.Find(c->Name());
            if (!o || o->Kind() != c->Kind()) {
                missing << here;
                continue;
            }
            if (c->Kind() == EntryKind::Object)
                compareKeys(static_cast<const VeltoMultiObj&>(*c), static_cast<const VeltoMultiObj&>(*o), here,
                            missing);
        }
    }
    // Counts only string properties present on both sides whose English text holds a run of three
    // lower-case ASCII letters. "Open file" counts because of "pen", while "OK", "ISO" and "%s"
    // are skipped. same grows when both texts are byte-for-byte equal.
    static void countSame(const VeltoMultiObj& en, const VeltoMultiObj& other, int& same, int& total) {
        for (const auto& c : en.Children()) {
            const VeltoMultiEntry* o = other.Find(c->Name());
            if (!o || o->Kind() != c->Kind()) continue;
            if (c->Kind() == EntryKind::Object) {
                countSame(static_cast<const VeltoMultiObj&>(*c), static_cast<const VeltoMultiObj&>(*o), same, total);
                continue;
            }
            const auto* a = std::get_if<std::string>(&static_cast<const VeltoMultiProperty&>(*c).Value());
            const auto* b = std::get_if<std::string>(&static_cast<const VeltoMultiProperty&>(*o).Value());
            // Texts with a letter-word of their own; "OK", "ISO", "%s" may stay.
            if (!a || !b || QString::fromStdString(*a).count(QRegularExpression(QStringLiteral("[a-z]{3,}"))) == 0)
                continue;
            ++total;
            if (*a == *b) ++same;
        }
    }
    // The message numbers the program's sources pass to the lookups: literal
    // numbers, and named numbers resolved in their own file or the engine's list.
    static std::set<int> messagesLookedUp() {
        std::set<int> out;
        // This file lies in tests/ui of the source tree.
        QDir src = QFileInfo(QStringLiteral(__FILE__)).dir();
        src.cd(QStringLiteral("../../src"));
        QMap<QString, int> shared;
        // Each "kName = number;" in the shared header is recorded for name lookups. Its number is
        // also counted as looked up, whether or not any call uses it.
        QFile h(src.filePath(QStringLiteral("isodoc/Messages.h")));
        if (h.open(QIODevice::ReadOnly)) {
            const QString text = QString::fromUtf8(h.readAll());
            QRegularExpression def(QStringLiteral("\\b(k\\w+)\\s*=\\s*(\\d+)\\s*;"));
            for (auto it = def.globalMatch(text); it.hasNext();) {
                auto m = it.next();
                shared[m.captured(1)] = m.captured(2).toInt();
                out.insert(m.captured(2).toInt());
            }
        }
        // Matches calls to Msg, MsgArg or MessageText whose first argument is a plain number or
        // name and whose second argument starts with a string literal. For example, Msg(23,
        // "Query") captures 23, and Msg(orv::kFoo, "x") captures orv::kFoo.
        QRegularExpression call(QStringLiteral("\\b(?:Msg|MsgArg|MessageText)\\(\\s*([A-Za-z0-9_:]+)\\s*,\\s*\""));
        QDirIterator files(src.path(), {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile f(files.next());
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto it = call.globalMatch(text); it.hasNext();) {
                // Keeps only the part after the last "::", so orv::kFoo becomes kFoo, ready for
                // the shared table.
                const QString arg = it.next().captured(1).section(QStringLiteral("::"), -1);
                bool number = false;
                const int n = arg.toInt(&number);
                if (number) {
                    out.insert(n);
                } else if (shared.contains(arg)) {
                    out.insert(shared[arg]);
                } else {
                    // Otherwise, the first "name = digits" in the same file supplies the number. A
                    // name resolved nowhere is left out without notice.
                    QRegularExpression local(QStringLiteral("\\b%1\\s*=\\s*(\\d+)\\b").arg(arg));
                    auto m = local.match(text);
                    if (m.hasMatch()) out.insert(m.captured(1).toInt());
                }
            }
        }
        return out;
    }
};

#include "LanguageDump.inc"

// Creates the application object that the widget tests need and runs every slot. The moc include
// is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(LanguageTest)
#include "LanguageTest.moc"
