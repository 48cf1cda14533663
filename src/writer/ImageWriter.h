#pragma once

#include <string>

#include "isodoc/VeltoISOControl.h"
#include "writer/BootLayout.h"
#include "writer/VeltoOuputControl.h"

namespace orv::writer {

// Writes the document as a new image file. The image is written beside
// the target under a temporary name and renamed over it only when
// complete, so a failure leaves the source and any old target intact.
// A set `cancel` stops the run between chunks; the partial output is removed.
std::uint32_t SaveAs(isodoc::VeltoISOControl& doc, const std::string& fileName, NotifyCallback callback,
                     void* userData, BootLayout* boot = nullptr, const std::atomic<bool>* cancel = nullptr);

// Whether Save can rewrite the image in place. Not for images it cannot
// write (a cue sheet's tracks, a tree read from UDF) nor where a UDF tree is
// written or was read: its structures would go on describing the old tree.
// Those are saved whole under a name with SaveAs.
bool CanSaveInPlace(const isodoc::VeltoISOControl& doc);

// Rewrites the document's own image in place: unchanged file data stays
// where it is; new data, directories, path tables and descriptors are written.
std::uint32_t Save(isodoc::VeltoISOControl& doc, NotifyCallback callback, void* userData, BootLayout* boot = nullptr);

}  // namespace orv::writer
