// The MPEG Layer-3 codec over LAME.
#include "platform/acm/Acm.h"
