#include "sales/ext.hpp"
