#include "ui/AudioPage.h"
