#include "vcd/VcdImageWriter.h"
