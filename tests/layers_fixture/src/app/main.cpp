// Reads the headers that only a higher folder includes: each is also
// preprocessed on its own and judged against its own folder.
#include "account/side.h"
#include "base/angle.h"
#include "base/up.h"
#include "platform/table.inc"
#include "sales/rows.inl"
