#include "platform/WaveOut.h"
