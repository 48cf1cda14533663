#include "writer/VeltoMultiBootImage.h"
