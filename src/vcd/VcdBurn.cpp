#include "vcd/VcdBurn.h"
