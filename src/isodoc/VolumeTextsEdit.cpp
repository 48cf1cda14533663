#include "isodoc/VolumeTextsEdit.h"

#include <algorithm>

#include "isodoc/IsoNames.h"

namespace orv::isodoc {

std::string PrimaryFieldBytes(std::string_view text, std::size_t length) {
    std::size_t n = std::min(text.size(), length);
    // Never split a UTF-8 sequence: step back over continuation bytes.
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::string bytes(text.substr(0, n));
    bytes.resize(length, '\0');
    return bytes;
}

std::string JolietFieldBytes(std::string_view text, std::size_t length) {
    std::string ucs = iso::Utf8ToUtf16Be(text);
    std::size_t n = std::min(ucs.size(), length & ~std::size_t(1));
    // A high surrogate without its partner is no whole character.
    if (n >= 2 && n < ucs.size()) {
        const auto hi = static_cast<unsigned char>(ucs[n - 2]);
        if (hi >= 0xD8 && hi <= 0xDB) n -= 2;
    }
    ucs.resize(n);
    ucs.resize(length, '\0');
    return ucs;
}

void SetVolumeFieldText(VolumeTexts& texts, VolumeField field, std::string_view text, bool joliet) {
    const auto i = static_cast<std::size_t>(field);
    const std::size_t length = kVolumeFields[i].length;
    texts[i] = joliet ? JolietFieldBytes(text, length) : PrimaryFieldBytes(text, length);
}

void CopyPrimaryToJoliet(const VolumeTexts& primary, VolumeTexts& joliet) {
    for (std::size_t i = 0; i < kVolumeFields.size(); ++i) {
        const auto field = static_cast<VolumeField>(i);
        SetVolumeFieldText(joliet, field, VolumeFieldText(primary, field, false), true);
    }
}

std::optional<VolumeField> VolumeFieldByKey(std::string_view key) {
    for (std::size_t i = 0; i < kVolumeFields.size(); ++i)
        if (key == kVolumeFields[i].key) return static_cast<VolumeField>(i);
    return std::nullopt;
}

void SetVolumeLabel(VeltoISOControl& doc, const std::string& label) {
    std::string bytes = PrimaryFieldBytes(label, kVolumeFields[static_cast<std::size_t>(VolumeField::Volume)].length);
    doc.volumeLabel = bytes.substr(0, bytes.find('\0'));
    if (doc.root) doc.root->name = doc.volumeLabel;
    SetVolumeFieldText(doc.primaryTexts, VolumeField::Volume, doc.volumeLabel, false);
}

}  // namespace orv::isodoc
