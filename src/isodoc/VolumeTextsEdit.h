#pragma once

// Setting the volume texts of a document from UTF-8 text: the primary block
// holds 8-bit text, the Joliet block UCS-2 big-endian. The image properties
// window and the command line share these conversions and limits.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "isodoc/VeltoISOControl.h"

namespace orv::isodoc {

// Characters a user may type per field, in descriptor order: half a field,
// so that the UCS-2 form fits the Joliet field too.
inline constexpr std::array<int, 9> kVolumeFieldTypedLimits = {16, 16, 64, 64, 64, 64, 18, 18, 18};

// The field's bytes for `text`: cut to whole characters within the field
// length (UTF-8 characters in the primary block, UCS-2 characters in the
// Joliet block), zero-padded to exactly the field length.
std::string PrimaryFieldBytes(std::string_view text, std::size_t length);
std::string JolietFieldBytes(std::string_view text, std::size_t length);

void SetVolumeFieldText(VolumeTexts& texts, VolumeField field, std::string_view text, bool joliet);
// The rule "Joliet texts follow ISO texts": every Joliet field gets the
// primary field's text.
void CopyPrimaryToJoliet(const VolumeTexts& primary, VolumeTexts& joliet);
// The field a command-line key names ("system", "volume_set", ...).
std::optional<VolumeField> VolumeFieldByKey(std::string_view key);
// The label the writer puts in both Volume Identifier fields, kept in step
// with the root node's name and the primary block's Volume field.
void SetVolumeLabel(VeltoISOControl& doc, const std::string& label);

}  // namespace orv::isodoc
