#include "ui/AudioBurnForm.h"
