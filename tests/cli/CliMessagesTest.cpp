// Inputs that are no image files and allocation failures end with a
// message that names the file and the cause, never a hang or an abort.
#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

// `timeout` only guards against a hang taking the whole run with it.
int cli(const std::string& args, std::string* out, const std::string& limits = "") {
    return RunCommand(limits + "timeout 120 " + std::string(ORVANTA_CLI) + " " + args + " 2>&1", out);
}

}  // namespace

TEST(CliMessages, AFifoOrCharacterDeviceIsRefusedAtOnceWithItsName) {
    TempDir tmp;
    const std::string fifo = tmp.file("pipe.iso");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunCommand("printf 'FILE \"/dev/zero\" BINARY\\n  TRACK 01 MODE1/2352\\n    INDEX 01 00:00:00\\n' > " +
               ShellQuote(tmp.file("zero.cue")));
    struct Case {
        std::string args, named;
    };
    const Case cases[] = {
        {"ls " + ShellQuote(fifo), fifo},
        {"info " + ShellQuote(fifo), fifo},
        {"extract " + ShellQuote(fifo) + " -d " + ShellQuote(tmp.file("x")), fifo},
        {"fat ls " + ShellQuote(fifo), fifo},
        {"convert iso2bin " + ShellQuote(fifo) + " " + ShellQuote(tmp.file("o.bin")), fifo},
        {"convert bin2iso /dev/zero " + ShellQuote(tmp.file("o.iso")), "/dev/zero"},
        {"convert any2iso /dev/zero " + ShellQuote(tmp.file("o2.iso")), "/dev/zero"},
        {"ls /dev/zero", "/dev/zero"},
        {"ls " + ShellQuote(tmp.file("zero.cue")), ""},  // its BIN is no image file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(cli(c.args, &out), 1) << out;
        if (!c.named.empty()) {
            EXPECT_NE(out.find(c.named + " is not a regular file or block device"), std::string::npos) << out;
        }
    }
}

TEST(CliMessages, RunningOutOfMemoryOnAHugeFolderFailsWithAMessage) {
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso is needed";
    TempDir tmp;
    const std::string small = tmp.file("small.iso"), big = tmp.file("big.iso");
    RunCommand("set -e; mkdir " + ShellQuote(tmp.file("one")) + " " + ShellQuote(tmp.file("many")) + "; touch " +
               ShellQuote(tmp.file("one/a")) + "; cd " + ShellQuote(tmp.file("many")) +
               "; seq -f 'entry-with-a-long-name-%06g' 1 12000 | xargs touch");
    RunCommand("xorriso -as mkisofs -quiet -J -o " + ShellQuote(small) + " " + ShellQuote(tmp.file("one")) +
               " >/dev/null 2>&1");
    RunCommand("xorriso -as mkisofs -quiet -J -o " + ShellQuote(big) + " " + ShellQuote(tmp.file("many")) +
               " >/dev/null 2>&1");
    // The smallest address-space limit (in 2 MiB steps) under which a small
    // image lists: the big folder's tree does not fit into it.
    std::string limit;
    std::string out;
    for (int mib = 4; mib <= 256 && limit.empty(); mib += 2)
        if (cli("ls " + ShellQuote(small), &out, "ulimit -v " + std::to_string(mib * 1024) + "; ") == 0)
            limit = "ulimit -v " + std::to_string(mib * 1024) + "; ";
    // AddressSanitizer reserves far more address space than any such limit.
    if (limit.empty() && std::getenv("ASAN_OPTIONS")) GTEST_SKIP() << "no address-space limit works under ASan";
    ASSERT_FALSE(limit.empty());
    for (const char* command : {"ls ", "extract ", "search --name '*' "}) {
        SCOPED_TRACE(command);
        std::string args = command + ShellQuote(big);
        if (std::string(command) == "extract ") args += " -d " + ShellQuote(tmp.file("x"));
        EXPECT_EQ(cli(args, &out, limit), 1) << out.substr(0, 500);
        EXPECT_NE(out.find("No enough memory for this image"), std::string::npos) << out.substr(0, 500);
    }
}

TEST(CliMessages, WriteFailuresNameTheFileAndTheRealCause) {
    if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso is needed";
    TempDir tmp;
    const std::string tree = tmp.file("tree"), image = tmp.file("img.iso"), file = tmp.file("afile");
    const std::string missing = tmp.file("missing");
    RunCommand("set -e; mkdir " + ShellQuote(tree) + "; head -c 200000 /dev/urandom > " + ShellQuote(tree + "/data") +
               "; : > " + ShellQuote(file));
    RunCommand("xorriso -as mkisofs -quiet -R -J -b data -no-emul-boot -boot-load-size 4 -o " + ShellQuote(image) +
               " " + ShellQuote(tree) + " >/dev/null 2>&1");
    // Running as root, a read-only folder stops nothing: a file in place of
    // the folder, a missing folder and a file-size limit stand for it.
    const std::string sizeLimit = "ulimit -f 100; ";
    struct Case {
        std::string limits, args, expected;
    };
    const Case cases[] = {
        {"", "build -o " + ShellQuote(file + "/out.iso") + " " + ShellQuote(tree), file + "/out.iso: Not a directory"},
        {"", "build -o " + ShellQuote(missing + "/out.iso") + " " + ShellQuote(tree),
         missing + "/out.iso: No such file or directory"},
        {sizeLimit, "build -o " + ShellQuote(tmp.file("big.iso")) + " " + ShellQuote(tree),
         tmp.file("big.iso") + ": File too large"},
        {"", "edit " + ShellQuote(image) + " --mkdir /x -o " + ShellQuote(file + "/e.iso"), file + "/e.iso: Not a directory"},
        {"", "convert iso2bin " + ShellQuote(image) + " " + ShellQuote(missing + "/o.bin"),
         missing + "/o.bin: No such file or directory"},
        {sizeLimit, "convert iso2bin " + ShellQuote(image) + " " + ShellQuote(tmp.file("o.bin")),
         tmp.file("o.bin") + ": File too large"},
        {"", "fat create 1.44M " + ShellQuote(file + "/f.img"), file + "/f.img: Not a directory"},
        {sizeLimit, "fat create 1.44M " + ShellQuote(tmp.file("f.img")), tmp.file("f.img") + ": File too large"},
        {"", "extract " + ShellQuote(image) + " -d " + ShellQuote(file + "/sub"), file + "/sub: Not a directory"},
        {sizeLimit, "boot extract " + ShellQuote(image) + " " + ShellQuote(tmp.file("boot.img")),
         tmp.file("boot.img") + ": File too large"},
        {"", "edit " + ShellQuote(image) + " --mkdir '' -o " + ShellQuote(tmp.file("e2.iso")), "Name can not be empty!"},
        {"", "ls " + ShellQuote(missing + ".iso"), missing + ".iso: Can't find the file or file isn't CD image file!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out;
        EXPECT_EQ(cli(c.args, &out, c.limits), 1) << out;
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
    }
    EXPECT_FALSE(RunCommand("ls -A " + ShellQuote(tmp.path()) + " | grep -q orvanta") == 0) << "a temporary file was left";
}
