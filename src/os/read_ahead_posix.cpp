#include "os/read_ahead.h"
