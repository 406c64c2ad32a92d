/*
 * Marker-only header that account/side.h includes from the sales folder.
 */
#pragma once
struct sales_leads_h;
