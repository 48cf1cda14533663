// A new floppy image boots in QEMU: the BIOS runs our boot sector, which
// shows its notice and, after a key, hands over to the next boot device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "FatHelpers.h"

namespace orv::test {
namespace {

// A QEMU machine booting a floppy image, watched through its monitor: the
// text screen is saved from video memory and read back as characters.
class FloppyMachine {
public:
    FloppyMachine(const std::string& image, const std::string& folder) : m_folder(folder) {
        const std::string cmd = "cd " + ShellQuote(folder) +
                                " && exec qemu-system-i386 -display none -nic none -monitor stdio -boot a"
                                " -drive file=" + ShellQuote(image) + ",if=floppy,format=raw,snapshot=on >/dev/null 2>&1";
        m_monitor = ::popen(cmd.c_str(), "w");
    }
    ~FloppyMachine() {
        if (!m_monitor) return;
        command("quit");
        ::pclose(m_monitor);
    }
    bool running() const { return m_monitor != nullptr; }

    void command(const std::string& line) {
        std::fputs((line + "\n").c_str(), m_monitor);
        std::fflush(m_monitor);
    }

    // Waits up to 30 s (the machine is emulated, not accelerated) for
    // `text` on the screen; returns the screen as last seen, one line per row.
    std::string waitFor(const std::string& text) {
        std::string screen;
        for (int round = 0; round < 100; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string file = "screen" + std::to_string(m_saves++) + ".bin";
            command("pmemsave 0xb8000 4000 " + file);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Bytes cells = ReadFile(m_folder + "/" + file);
            screen.clear();
            for (std::size_t i = 0; i + 1 < cells.size(); i += 2) {
                screen += static_cast<char>(cells[i] ? cells[i] : ' ');
                if ((i / 2) % 80 == 79) screen += '\n';
            }
            if (screen.find(text) != std::string::npos) break;
        }
        return screen;
    }

private:
    std::string m_folder;
    std::FILE* m_monitor = nullptr;
    int m_saves = 0;
};

TEST(FatBoot, NewImageShowsTheNoticeAndPassesOnAfterAKey) {
    ASSERT_TRUE(HaveTool("qemu-system-i386"));
    // The largest and the smallest format: different geometry in the boot sector.
    for (const char* size : {"1.44M", "360K"}) {
        SCOPED_TRACE(size);
        TempDir dir;
        const std::string image = dir.file("boot.img");
        ASSERT_EQ(RunCommand(std::string(ORVANTA_CLI) + " fat create " + size + " " + ShellQuote(image)), 0);
        FloppyMachine machine(image, dir.path());
        ASSERT_TRUE(machine.running());
        const std::string notice = "This disk is not bootable. Insert a system disk and press any key.";
        std::string screen = machine.waitFor(notice);
        ASSERT_NE(screen.find(notice), std::string::npos) << screen;
        // After a key the BIOS is asked for the next boot device; with none
        // left it says so.
        machine.command("sendkey ret");
        screen = machine.waitFor("No bootable device");
        EXPECT_NE(screen.find("No bootable device"), std::string::npos) << screen;
    }
}

}  // namespace
}  // namespace orv::test
