/*
 * Marker-only header, included both from the db folder and from sales.
 */
#pragma once
struct db_sqlite_h;
