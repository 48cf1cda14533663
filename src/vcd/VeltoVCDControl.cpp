#include "vcd/VeltoVCDControl.h"
