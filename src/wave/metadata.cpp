#include "wave/metadata.h"
