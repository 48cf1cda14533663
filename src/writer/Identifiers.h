#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "isodoc/VeltoISONode.h"

namespace orv::writer {

// The longest Joliet name a record holds, in UTF-16 code units.
inline constexpr std::size_t kMaxJolietUnits = 103;

// Identifiers of a directory's children in the primary tree: by name level
// the short name, or the long name cut to 31 or up to `maxBytes` bytes,
// upper-cased (at the first two levels in d-characters only), with ";1" for
// CD-XA nodes. Names that come out equal are made unique by changing their
// last characters (the extension stays).
std::vector<std::string> IsoIdentifiers(const std::vector<std::unique_ptr<isodoc::VeltoISONodeObject>>& children,
                                        std::uint32_t nameLevel, std::size_t maxBytes);
// The same for nodes that share a directory with others: `used` holds the
// identifiers taken already and receives the new ones.
std::vector<std::string> IsoIdentifiers(const std::vector<const isodoc::VeltoISONodeObject*>& children,
                                        std::uint32_t nameLevel, std::size_t maxBytes,
                                        std::unordered_set<std::string>& used);
// A name in d-characters (A-Z, 0-9, "_"): ASCII letters upper-cased, every
// other character (a whole UTF-8 sequence) "_". A file keeps its last "."
// as the separator of name and extension.
std::string ToDCharacters(const std::string& name, bool file);

// Joliet names of the children (UTF-8, cut to 103 UTF-16 units), unique the same way.
std::vector<std::string> JolietNames(const std::vector<std::unique_ptr<isodoc::VeltoISONodeObject>>& children);

// The longest primary identifier a record can carry next to its other data.
std::size_t MaxIsoIdentifier(std::uint32_t nameLevel, bool xa, bool rockRidge);

}  // namespace orv::writer
