#include "loader_fixture.h"
