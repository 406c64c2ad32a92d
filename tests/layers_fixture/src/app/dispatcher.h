/*
 * Marker-only header, included directly and through paths with comments or dot segments.
 */
#pragma once
struct app_dispatcher_h;
