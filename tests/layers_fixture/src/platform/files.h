/*
 * Marker-only header that db/fine.h includes from the platform folder.
 */
#pragma once
struct platform_files_h;
