#pragma once
#include "../../secrets.h"
