#include "vcd/VeltoMPEGSource.h"
