#include "CanHandler.h"
