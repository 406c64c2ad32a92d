/*
 * Marker-only header, reached through the macro-defined path in base/macro.cpp.
 */
#pragma once
struct sales_calendar_h;
