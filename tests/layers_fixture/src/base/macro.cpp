// Includes a sibling folder's header through a path spelled by a macro.
#define UP "../sales/calendar.h"
#include UP
