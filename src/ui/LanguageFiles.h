#pragma once

// The language files built into the program (resources/lang).

#include <string_view>

namespace orv::ui {

// The bytes of the built-in file `name` ("German.lng"); empty when missing.
std::string_view EmbeddedLanguageFile(const char* name);

}  // namespace orv::ui
