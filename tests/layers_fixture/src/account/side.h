#pragma once
#include "sales/leads.h"
