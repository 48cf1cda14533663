// Primary identifiers: d-characters at the first two name levels.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "common/Fixtures.h"
#include "isodoc/EditOperations.h"
#include "isodoc/VeltoISOControl.h"
#include "writer/Identifiers.h"
#include "writer/ImageWriter.h"

using namespace orv::isodoc;
using namespace orv::test;
namespace writer = orv::writer;

TEST(Identifiers, DCharactersPerCharacter) {
    struct Case { const char* name; bool file; const char* expected; };
    const Case cases[] = {
        {"my üNï~0", false, "MY__N__0"},
        {"Grüße.txt", true, "GR__E.TXT"},
        {"日本.txt", true, "__.TXT"},
        {"a.b.c", true, "A_B.C"},
        {"a.b", false, "A_B"},
        {"x-y z+1", true, "X_Y_Z_1"},
        {"OK_09.TXT", true, "OK_09.TXT"},
    };
    for (const Case& c : cases) EXPECT_EQ(writer::ToDCharacters(c.name, c.file), c.expected) << c.name;
}

TEST(Identifiers, FirstLevelsHoldOnlyDCharacters) {
    TempDir tmp;
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tmp.file("src/dïr.x")) + "; cd " + ShellQuote(tmp.file("src")) +
                         "; for n in 'my üNï.txt' 'Grüße.txt' 'ä.txt' 'ö.txt' 'a.b.c' 'lower case' 'dïr.x/in~side';"
                         " do echo \"$n\" > \"$n\"; done"),
              0);
    const std::regex dName("[A-Z0-9_]*(\\.[A-Z0-9_]*)?");
    for (std::uint32_t level : {0u, 1u}) {
        SCOPED_TRACE(level);
        VeltoISOControl doc;
        ASSERT_EQ(doc.New(), 0u);
        ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("src")}, {}).code, 0u);
        doc.interchangeLevel = level;
        doc.jolietForSaving = false;
        ASSERT_EQ(writer::SaveAs(doc, tmp.file("d.iso"), nullptr, nullptr), 0u);
        std::string out;
        ASSERT_EQ(RunCommand("isoinfo -l -i " + ShellQuote(tmp.file("d.iso")), &out), 0);
        std::istringstream lines(out);
        std::set<std::string> names;
        int entries = 0;
        for (std::string l; std::getline(lines, l);) {
            auto at = l.find("]  ");
            if (at == std::string::npos) continue;
            std::string name = l.substr(at + 3);
            name.erase(name.find_last_not_of(' ') + 1);
            if (name == "." || name == "..") continue;
            EXPECT_TRUE(std::regex_match(name, dName)) << name;
            names.insert(name);
            ++entries;
        }
        EXPECT_EQ(entries, 9) << out;
        EXPECT_EQ(names.size(), 9u) << "names that map alike are made unique\n" << out;
        EXPECT_EQ(names.count("LOWER_CASE"), level == 1 ? 1u : 0u) << "long names at level 1\n" << out;
    }
}
