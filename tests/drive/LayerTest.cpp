// The layer's life cycle, emulated drive specs and the command line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "DriveTestKit.h"
#include "common/Fixtures.h"

using namespace orv;
using namespace orv::drive;

namespace {

TEST(Layer, InitialisesAndShutsDown) {
    test::InitLayerForTests({"none", "cdr", "dvdplusrw", "cdr"});
    EXPECT_EQ(cdcReadyWord(), kCdcReadyWord);
    std::vector<_CDC_CDROM_INFO> drives(5);
    ASSERT_TRUE(cdcGetDriveList(drives));
    ASSERT_EQ(drives.size(), 3u) << "the second emulated CD-R has the same name";
    EXPECT_EQ(cdcConfigProblems().size(), 1u);
    EXPECT_EQ(drives[2].nameText(), "Orvanta Emulated DVD+RW ");
    EXPECT_STREQ(cdcRouteName(cdcCurrentRoute()), "Linux SG_IO pass-through");
    EXPECT_EQ(drives[0].maxTransferLength, kCdcMaxTransfer);
    // A second initialisation starts over.
    test::InitLayerForTests({"cdrw"});
    ASSERT_TRUE(cdcGetDriveList(drives));
    EXPECT_EQ(drives.size(), 1u);
    cdcShutdown();
    ASSERT_TRUE(cdcGetDriveList(drives));
    EXPECT_TRUE(drives.empty());
    EXPECT_EQ(cdcReadyWord(), 0u);
}

TEST(Layer, EnvironmentSpecs) {
    EXPECT_EQ(cdcSplitEmulatedSpecs("cdr;;dvdr,capacity=9;"), (std::vector<std::string>{"cdr", "dvdr,capacity=9"}));
    EXPECT_TRUE(cdcSplitEmulatedSpecs("").empty());
    ::setenv("ORVANTA_EMULATED_DRIVES", "cdrw;bogus", 1);
    CdcHostConfig config;
    config.scanHostDrives = false;
    cdcConfigure(config);
    cdcInitialize();
    ::unsetenv("ORVANTA_EMULATED_DRIVES");
    std::vector<_CDC_CDROM_INFO> drives;
    cdcGetDriveList(drives);
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].nameText(), "Orvanta Emulated CD-RW  ");
    ASSERT_EQ(cdcConfigProblems().size(), 1u);
    EXPECT_NE(cdcConfigProblems()[0].find("bogus"), std::string::npos);
    cdcShutdown();
}

TEST(Layer, ExecuteRefusesBadRequests) {
    test::InitLayerForTests();
    test::ScriptedHandle s([](_CDC_SCSI_REQUEST& r) { return r.status = 1, true; });
    _CDC_SCSI_REQUEST r;
    r.cdbLength = 6;
    EXPECT_TRUE(cdcExecute(s.h(), r));
    r.size = 48;
    EXPECT_FALSE(cdcExecute(s.h(), r));
    r.size = kCdcRequestSize;
    r.cdbLength = 0;
    EXPECT_FALSE(cdcExecute(s.h(), r));
    r.cdbLength = 10;
    r.dataLength = 8;  // no buffer
    EXPECT_FALSE(cdcExecute(s.h(), r));
    EXPECT_FALSE(cdcExecute(nullptr, r));
    s.handle.kind = kCdcKindDriver;
    r.dataLength = 0;
    EXPECT_FALSE(cdcExecute(s.h(), r));
    cdcShutdown();
}

std::string cli() { return ORVANTA_CLI; }

TEST(DriveCli, ListAndInfo) {
    test::TempDir dir;
    test::WriteFile(dir.file("a.iso"), test::MakeLogicalImage(40));
    std::string out;
    std::string base = "env -u ORVANTA_EMULATED_DRIVES " + cli() + " --emulated-drive cdrom:" +
                       test::ShellQuote(dir.file("a.iso")) + " --emulated-drive=dvdr ";
    ASSERT_EQ(test::RunCommand(base + "drive list", &out), 0) << out;
    EXPECT_EQ(out.substr(0, out.find('\n', out.find('\n') + 1) + 1),
              "0\tOrvanta Emulated CD-ROM\t65536\n1\tOrvanta Emulated DVD-R\t65536\n");
    ASSERT_EQ(test::RunCommand(base + "drive info 0", &out), 0) << out;
    for (const char* line : {"name: Orvanta Emulated CD-ROM\n", "current profile: 0x0008 CD-ROM\n", "ready: yes\n",
                             "disc status: complete\n", "sessions: 1\n", "track: 1 data lba 0 msf 00:02:00\n",
                             "capacity: last lba 39, block length 2048\n", "write speeds: 7056"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    ASSERT_EQ(test::RunCommand(base + "drive info 'orvanta emulated dvd-r'", &out), 0) << out;
    EXPECT_NE(out.find("profiles: 0x001B"), std::string::npos) << out;
    EXPECT_EQ(test::RunCommand(base + "drive info 7 2>/dev/null", &out), 1);
    EXPECT_EQ(test::RunCommand(cli() + " --emulated-drive floppy drive list 2>/dev/null", &out), 2);
    EXPECT_EQ(test::RunCommand(cli() + " --emulated-drive 2>/dev/null", &out), 2);
    EXPECT_EQ(test::RunCommand(cli() + " drive 2>/dev/null", &out), 2);
    EXPECT_EQ(test::RunCommand(cli() + " --emulated-drive cdrom:/nonexistent.iso drive list 2>/dev/null", &out), 1);
}

TEST(DriveCli, EnvironmentAndSave) {
    test::TempDir dir;
    std::string out;
    std::string cmd = "ORVANTA_EMULATED_DRIVES=" + test::ShellQuote("cdrw,save=" + dir.file("blank.iso") + ";none") +
                      " " + cli() + " drive list";
    ASSERT_EQ(test::RunCommand(cmd, &out), 0) << out;
    EXPECT_NE(out.find("0\tOrvanta Emulated CD-RW\t65536\n1\tOrvanta Emulated Drive\t65536\n"), std::string::npos) << out;
    EXPECT_TRUE(test::ReadFile(dir.file("blank.iso")).empty());
    EXPECT_TRUE(std::ifstream(dir.file("blank.iso")).good());
}

}  // namespace
