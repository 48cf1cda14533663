// The volume texts from the command line: set with edit, read back with
// info and with isoinfo.
#include <gtest/gtest.h>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

// Runs the command-line tool on a one-file image that SetUp builds, checking that the nine volume
// texts set with edit come back the same from info and from isoinfo. Each test edits the image in
// place and then reads it back through info(). The edit option --joliet-follows-iso decides
// whether Joliet texts are set on their own or copied from the ISO 9660 ones. Texts longer than
// their field are cut, and unknown names or modes are refused. cli adds 2>&1, so error text is
// captured in out along with the normal output.
int cli(const std::string& args, std::string* out = nullptr) {
    return RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>&1", out);
}
// Plain substring test; callers add a trailing newline where the whole value must match rather
// than a prefix.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// key is both the name passed to --volume-field and the suffix of the primary_ and joliet_ lines
// that info prints.
struct FieldCase {
    const char* key;
    const char* text;
    const char* isoinfoLabel;  // as `isoinfo -d` names the field
};
const FieldCase kFields[] = {
    {"system", "ORVSYS", "System id: "},
    {"volume", "PROPVOL", "Volume id: "},
    {"volume_set", "SET 1 OF 2", "Volume set id: "},
    {"publisher", "Orvanta Publishing", "Publisher id: "},
    {"preparer", "Data Preparer X", "Data preparer id: "},
    {"application", "ORVANTA TEST APP", "Application id: "},
    {"copyright", "COPY.TXT", "Copyright File id: "},
    {"abstract", "ABSTR.TXT", "Abstract File id: "},
    {"bibliographic", "BIBLIO.TXT", "Bibliographic File id: "},
};

class CliProperties : public ::testing::Test {
protected:
    // ASSERT in SetUp ends the test before its body runs, so no test edits an image that was never
    // built.
    void SetUp() override {
        ASSERT_EQ(RunCommand("echo a > " + ShellQuote(m_tmp.file("a.txt"))), 0);
        std::string out;
        ASSERT_EQ(cli("build -o " + ShellQuote(image()) + " " + ShellQuote(m_tmp.file("a.txt")), &out), 0) << out;
    }
    std::string image() const { return m_tmp.file("p.iso"); }
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
    // returning void; on failure the captured text is still returned.
    std::string info() {
        std::string out;
        EXPECT_EQ(cli("info " + ShellQuote(image()), &out), 0) << out;
        return out;
    }
    // The image and a.txt live under this directory, which goes away with the fixture.
    TempDir m_tmp;
};

TEST_F(CliProperties, FieldsRoundTripThroughInfoAndIsoinfo) {
    std::string args = "edit " + ShellQuote(image()) + " --in-place";
    // Each key=text pair is quoted as one argument because texts such as "SET 1 OF 2" contain
    // spaces.
    for (const auto& f : kFields) args += " --volume-field " + ShellQuote(std::string(f.key) + "=" + f.text);
    std::string out;
    ASSERT_EQ(cli(args, &out), 0) << out;
    const std::string text = info();
    for (const auto& f : kFields) {
        // The newline after the text makes a value that is longer than expected fail the check.
        EXPECT_TRUE(has(text, std::string("primary_") + f.key + ": " + f.text + "\n")) << f.key << "\n" << text;
        EXPECT_TRUE(has(text, std::string("joliet_") + f.key + ": " + f.text + "\n")) << f.key << "\n" << text;
    }
    // The label info prints is the volume field, so it follows the value set above.
    EXPECT_TRUE(has(text, "label: PROPVOL\n")) << text;
    // Skipped only after the info checks, so those still count on hosts without isoinfo.
    if (!HaveTool("isoinfo")) GTEST_SKIP() << "isoinfo not installed";
    // The empty option reads the ISO 9660 descriptor and " -J" reads the Joliet one; both must
    // show every text.
    for (const char* joliet : {"", " -J"}) {
        ASSERT_EQ(RunCommand("isoinfo -d" + std::string(joliet) + " -i " + ShellQuote(image()), &out), 0);
        for (const auto& f : kFields)
            EXPECT_TRUE(has(out, std::string(f.isoinfoLabel) + f.text)) << f.key << joliet << "\n" << out;
    }
}

TEST_F(CliProperties, JolietFollowsIsoRule) {
    std::string out;
    // Off: the plain name sets only the ISO 9660 text; joliet_NAME only the Joliet one.
    ASSERT_EQ(cli("edit " + ShellQuote(image()) + " --in-place --joliet-follows-iso off" +
                      " --volume-field publisher=ISOPUB --volume-field " + ShellQuote("joliet_publisher=Jöliet Pub"),
                  &out),
              0) << out;
    std::string text = info();
    EXPECT_TRUE(has(text, "primary_publisher: ISOPUB\n")) << text;
    EXPECT_TRUE(has(text, "joliet_publisher: Jöliet Pub\n")) << text;
    // On: every Joliet text becomes the ISO 9660 text.
    ASSERT_EQ(cli("edit " + ShellQuote(image()) + " --in-place --joliet-follows-iso on", &out), 0) << out;
    text = info();
    // Turning the rule on replaces the earlier Joliet text "Jöliet Pub" with ISOPUB.
    EXPECT_TRUE(has(text, "joliet_publisher: ISOPUB\n")) << text;
    // A text longer than its field is cut to the field; a bad name is refused.
    const std::string longText(40, 'S');
    ASSERT_EQ(cli("edit " + ShellQuote(image()) + " --in-place --volume-field system=" + longText, &out), 0) << out;
    text = info();
    EXPECT_TRUE(has(text, "primary_system: " + longText.substr(0, 32) + "\n")) << text;
    EXPECT_TRUE(has(text, "joliet_system: " + longText.substr(0, 16) + "\n")) << text;
    // An unknown field name makes the edit fail with a nonzero status.
    EXPECT_NE(cli("edit " + ShellQuote(image()) + " --in-place --volume-field colour=red", &out), 0);
    // Only on and off are accepted as the rule's value.
    EXPECT_NE(cli("edit " + ShellQuote(image()) + " --in-place --joliet-follows-iso maybe", &out), 0);
}

}  // namespace
