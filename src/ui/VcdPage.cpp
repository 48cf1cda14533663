#include "ui/VcdPage.h"
