// Any bytes as a multi-boot image file (".mbi"): loaded, its script and
// preview built, its stored images read and the menu saved again. Inputs
// whose first byte is odd patch a valid file instead (at the offset the
// next two bytes give), so lists, items and the data table are reached
// without seeds.
#include <cstdlib>
#include <vector>

#include "FuzzInput.h"
#include "platform/HostFile.h"
#include "writer/VeltoMultiBootImage.h"

using orv::writer::_VELTO_BOOT_ITEM;
using orv::writer::VeltoMultiBootImage;

namespace {

const std::vector<std::uint8_t>& validFile() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> image(3000);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);
        const std::string imagePath = FuzzInputFile(image.data(), image.size(), "-item.img");
        VeltoMultiBootImage menu;
        menu.NewMenu();
        menu.helpLines = {"help one", "help two"};
        for (int i = 0; i < 4; ++i) {
            auto item = std::make_unique<_VELTO_BOOT_ITEM>();
            item->bootKind = i == 2 ? orv::writer::kBootReboot : orv::writer::kBootImageFile;
            item->hotKey = static_cast<std::uint16_t>(0x41 + i);
            item->description = std::string(i == 1 ? 1100 : 10, static_cast<char>('a' + i));
            item->fromLocalFile = 1;
            item->imagePath = imagePath;
            menu.items.push_back(std::move(item));
        }
        menu.defaultItem = menu.items[3].get();
        const std::string path = FuzzFolder() + "/valid.mbi";
        std::vector<std::uint8_t> out;
        if (menu.SaveMenuFile(path) == 0)
            if (auto f = orv::platform::OpenHostFile(path, "rb")) {
                out.resize(f->length());
                f->readAt(0, out.data(), out.size());
            }
        return out;
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (size >= 3 && (data[0] & 1)) {
        file = validFile();
        std::size_t at = (data[1] | (data[2] << 8)) % (file.size() + 1);
        for (std::size_t i = 3; i < size; ++i, ++at) {
            if (at < file.size()) file[at] ^= data[i];
            else file.push_back(data[i]);
        }
        if (data[0] & 2) file.resize(file.size() - std::min<std::size_t>(file.size(), data[1] % 64));
    }
    const std::string path = FuzzInputFile(file.data(), file.size(), ".mbi");
    VeltoMultiBootImage menu;
    const std::uint32_t rc = menu.LoadMenuFile(path);
    if (rc != 0 && rc != orv::writer::kMenuFileInvalid) std::abort();  // the file exists: only 34 may refuse it
    std::string text;
    std::size_t length = 0;
    menu.BuildMenuScript(text, length);
    menu.BuildMenuPreview(text, length);
    for (const auto& item : menu.items) {
        std::string name;
        VeltoMultiBootImage::KeyName(item->hotKey, name);
        (void)orv::writer::ItemCommandText(*item);
        if (item->description.size() > orv::writer::kMaxItemText) std::abort();
    }
    if (rc != 0) return 0;
    std::vector<std::uint8_t> bytes;
    for (std::int32_t i : {0, 1, 2, 3, 0x7FFFFFFF}) menu.ReadItemData(i, bytes);
    menu.SaveMenuFile(FuzzFolder() + "/again.mbi");
    return 0;
}
