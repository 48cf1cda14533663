#include "isodoc/UdfReader.h"
