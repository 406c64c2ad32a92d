#include \
  "../app/app.h"
