/*
 * Declares one incomplete marker type; src/quotes/escape.cpp reaches it two folders up.
 */
#pragma once
struct outside_h;
