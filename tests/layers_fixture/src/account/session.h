/*
 * Declares only an incomplete marker type, guarded against being included twice.
 */
#pragma once
struct account_session_h;
