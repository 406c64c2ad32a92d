/* the dispatcher's names */ #include "../app/dispatcher.h"
