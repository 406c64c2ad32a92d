#pragma once
#include "base/json.h"
#include "app/dispatcher.h"
