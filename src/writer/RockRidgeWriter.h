#pragma once

#include "writer/VeltoOuputControl.h"

namespace orv::writer {

enum class RecordKind { Dot, Entry };

// The Rock Ridge data of one record: RR, NM (entries only), the entries
// preserved from the opened image, PX (from the node's mode when known) and
// TF when none were preserved; SP first and ER last in the root's "." record. What does not fit behind `baseLength`
// bytes of the record goes to continuation areas. Padded to even.
// The entries of that data, before they are split between the record and
// continuation areas.
// `extra`: entries of the record's role in the tree (relocation marks).
std::vector<Bytes> RockRidgeEntries(VeltoOuputControl& out, const isodoc::VeltoISONodeObject& node, RecordKind kind,
                                    bool root, const std::vector<Bytes>& extra = {});
// The bytes the data takes in the record (continuation entry and pad included).
std::size_t RockRidgeRecordSize(const std::vector<Bytes>& entries, std::size_t baseLength);

std::uint32_t BuildRockRidge(VeltoOuputControl& out, isodoc::VeltoISONodeObject& node, RecordKind kind, bool root,
                             std::size_t baseLength, Bytes& systemUse, const std::vector<Bytes>& extra = {});

}  // namespace orv::writer
