/*
 * Marker-only header that base/up.h includes from within its own folder.
 */
#pragma once
struct base_json_h;
