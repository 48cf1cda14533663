#include "ui/MultiBootForms.h"
