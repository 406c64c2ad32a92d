/*
 * Marker-only header, reached by quoted, angled and parent-relative includes in other folders.
 */
#pragma once
struct app_app_h;
