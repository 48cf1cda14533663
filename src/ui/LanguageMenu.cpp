#include "ui/LanguageMenu.h"
