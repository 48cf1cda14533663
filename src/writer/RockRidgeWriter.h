#pragma once

#include "writer/VeltoOuputControl.h"

namespace orv::writer {

enum class RecordKind { Dot, Entry };

// The Rock Ridge data of one record: RR, NM (entries only), the entries
// preserved from the opened image, PX and TF when none were preserved, SP
// first for the root's "." record. What does not fit behind `baseLength`
// bytes of the record goes to continuation areas. Padded to even.
std::uint32_t BuildRockRidge(VeltoOuputControl& out, isodoc::VeltoISONodeObject& node, RecordKind kind, bool root,
                             std::size_t baseLength, Bytes& systemUse);

}  // namespace orv::writer
