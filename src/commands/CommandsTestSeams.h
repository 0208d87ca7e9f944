// Seams for tests of the commands and their log records: they fix the clock
// the records are stamped with. Product code never calls these.
#pragma once

#include <ctime>

namespace commands_test {

// While set, timestamps use this calendar time instead of the clock (still
// converted with localtime). nullptr restores the clock.
void SetTimeSource(std::time_t (*now)());

}  // namespace commands_test
