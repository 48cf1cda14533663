#include "ui/VcdBurnForm.h"
