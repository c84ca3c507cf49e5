#include "PicFixture.h"
